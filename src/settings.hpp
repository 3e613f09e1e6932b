// Values fixed when the program is built. They live in one small translation
// unit so that a build with other values recompiles only that file.
#pragma once

#include <string_view>

namespace koriv::settings {

extern const std::string_view panel_url;
extern const std::string_view service_domain;
extern const std::string_view app_host;

// How long the panel's server may leave the window unanswered.
extern const int answer_limit_seconds;
// How long the speech commands wait for `which` or for the speech client's
// cancel, which take a few milliseconds, and up to a second when the client
// starts the speech service. One that hangs is ended there.
extern const int speech_wait_limit_seconds;

// The bridge script, with the service domain already written into it.
extern const std::string_view bridge_script;

// The configuration texts, with the domains written into them.
extern const std::string_view app_config;
extern const std::string_view permissions;
extern const std::string_view capability;

} // namespace koriv::settings
