// The self-updater: an installer received in base64 chunks, then started.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "file_descriptor.hpp"
#include "result.hpp"
#include "text_pieces.hpp"

namespace koriv {

// The one download of the process, shared with the host.
struct UpdateSlot {
    std::mutex lock;
    std::optional<std::string> path; // the installer file being received
    std::uint64_t total = 0;
    std::uint64_t received = 0;
    // Kept from the begin, so that every later step works on the directory
    // that was checked and on the file that was created, whatever happens to
    // their names meanwhile.
    FileDescriptor directory;
    // Open for appending; read-only while a started installer forbids writing.
    FileDescriptor file;
};

// What the update commands need of the running application; the command
// table fills it from the host.
struct UpdateHost {
    // Sends the "koriv://update-progress" event with this payload. Ordered, as
    // the page reads the members in the order received, total, percent.
    std::function<void(const nlohmann::ordered_json& payload)> emit_progress;
    // Asks the host to end the application; false when it cannot take the request.
    std::function<bool(int status)> request_exit;
    // The host's clean-up before the process exits.
    std::function<void()> cleanup_before_exit;
};

// Starts a download over: creates or empties the installer file in the update
// directory. The file's path as text.
Result<std::string> koriv_update_begin(UpdateSlot& slot, std::string_view filename, std::uint64_t total);
// Appends the decoded bytes of `data` to the installer file, decoding and
// writing a slice at a time. The bytes received so far.
Result<std::uint64_t> koriv_update_chunk(UpdateSlot& slot, Text data, const UpdateHost& host);
// Starts the received installer and ends the application 900 ms later. The installer's path.
Result<std::string> koriv_update_install(UpdateSlot& slot, const UpdateHost& host);

// The installer name kept from the page's file name, or why it is refused.
Result<std::string> update_installer_name(std::string_view filename);
// The progress in whole percent, capped at 100; -1 for an unknown total.
int update_percent(std::uint64_t received, std::uint64_t total);

} // namespace koriv
