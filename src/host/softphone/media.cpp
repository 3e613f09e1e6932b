// Media: the engine's media features as it ships them, with WebRTC and media
// streams on (an engine built without WebRTC simply offers none), and an
// autoplay policy that lets an admitted panel ring before any click.
#include "host/gobject_ptr.hpp"
#include "host/softphone/page_defaults.hpp"

namespace koriv::host {
namespace {

// The policy is chosen for each top-level navigation by where it goes; other
// pages keep the engine's default (sound only after a click).
gboolean on_web_view_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer top_pointer)
{
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!uri || !static_cast<const TopDocument*>(top_pointer)->admits(uri))
        return FALSE;
    // The engine applies a navigation's policies to top-level documents only.
    GObjectPtr<WebKitWebsitePolicies> policies(
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
    webkit_policy_decision_use_with_policies(decision, policies.get());
    return TRUE;
}

} // namespace

void set_up_media(WebKitWebView* web_view, const TopDocument& top)
{
    WebKitSettings* settings = webkit_web_view_get_settings(web_view);
    webkit_settings_set_enable_webrtc(settings, TRUE);
    webkit_settings_set_enable_media_stream(settings, TRUE);
    g_signal_connect(web_view, "decide-policy", G_CALLBACK(on_web_view_decide_policy),
                     const_cast<TopDocument*>(&top));
}

} // namespace koriv::host
