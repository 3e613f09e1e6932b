// Media: the engine's media features as it ships them, with WebRTC and media
// streams on (an engine built without WebRTC simply offers none), and an
// autoplay policy that lets an admitted panel ring before any click.
#include "host/gobject_ptr.hpp"
#include "host/softphone/page_defaults.hpp"

namespace koriv::host {

void turn_on_media(WebKitWebView* web_view)
{
    WebKitSettings* settings = webkit_web_view_get_settings(web_view);
    webkit_settings_set_enable_webrtc(settings, TRUE);
    webkit_settings_set_enable_media_stream(settings, TRUE);
}

// The policy is chosen for each top-level navigation by where it goes; other
// pages keep the engine's default (sound only after a click).
bool let_admitted_page_play(WebKitNavigationPolicyDecision* decision, const TopDocument& top)
{
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!uri || !top.admits(uri))
        return false;
    // The engine applies a navigation's policies to top-level documents only.
    GObjectPtr<WebKitWebsitePolicies> policies(
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
    webkit_policy_decision_use_with_policies(WEBKIT_POLICY_DECISION(decision), policies.get());
    return true;
}

} // namespace koriv::host
