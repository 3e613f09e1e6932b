// Permission requests: what a softphone needs (microphone, camera, device
// names, notifications) is granted without a prompt to an admitted top
// document; every other kind, and every other page, is denied.
#include "host/softphone/page_defaults.hpp"

namespace koriv::host {
namespace {

bool softphone_needs(WebKitPermissionRequest* request)
{
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        // Sharing the screen is not a call's device.
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        return !webkit_user_media_permission_is_for_display_device(media);
    }
    return WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request) ||
           WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request);
}

} // namespace

// The engine tells the embedder nothing of the requesting frame: the request
// is judged by the window's top document. The engine itself keeps devices
// from frames of other origins unless the page delegates them (allow=).
void answer_permission_request(WebKitPermissionRequest* request, const TopDocument& top)
{
    if (softphone_needs(request) && top.admitted())
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
}

} // namespace koriv::host
