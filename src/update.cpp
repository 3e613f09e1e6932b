#include "update.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "base64.hpp"
#include "file_descriptor.hpp"
#include "os_error.hpp"
#include "process.hpp"
#include "url/utf8.hpp"

namespace koriv {
namespace {

constexpr std::string_view directory_name = "koriv-update";
constexpr std::size_t longest_name = 128;
// Far beyond what a page sends (1 MiB is usual); a longer text is refused
// before it costs more memory.
constexpr std::size_t longest_chunk_text = std::size_t{64} << 20;
constexpr auto exit_delay = std::chrono::milliseconds(900);
// A chunk's text is decoded and written this much at a time, so that its
// bytes are never all in memory beside the text.
constexpr std::size_t slice_length = std::size_t{1} << 20;

template <typename Call> auto retry_interrupted(Call call)
{
    for (;;) {
        auto result = call();
        if (result >= 0 || errno != EINTR) {
            return result;
        }
    }
}

Error os_error()
{
    return Error{os_error_text(errno)};
}

char ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lowercase(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower) {
        c = ascii_lower(c);
    }
    return lower;
}

// The installer kinds the updater takes, by the ending of the file's name,
// and how each is started.
enum class Start {
    with_silent_switches, // the switches of an unattended update
    made_runnable,        // made runnable here: it is written without execute permission
    by_the_desktop,       // xdg-open, which knows the file only by its name (checked under the lock)
};

struct InstallerKind {
    std::string_view ending; // lower case
    Start start;
};

constexpr InstallerKind installer_kinds[] = {
    {".exe", Start::with_silent_switches},
    {".msi", Start::with_silent_switches},
    {".appimage", Start::made_runnable},
    {".deb", Start::by_the_desktop},
};

const InstallerKind* installer_kind(std::string_view lower_name)
{
    for (const InstallerKind& kind : installer_kinds) {
        if (lower_name.ends_with(kind.ending)) {
            return &kind;
        }
    }
    return nullptr;
}

bool is_kept(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

std::string join(std::string_view directory, std::string_view name)
{
    std::string path(directory);
    if (!path.empty() && !path.ends_with('/')) {
        path += '/';
    }
    path.append(name);
    return path;
}

std::string temporary_directory()
{
    const char* tmpdir = std::getenv("TMPDIR");
    return tmpdir ? tmpdir : "/tmp";
}

// A new directory that only we can enter, whatever the umask; false with
// errno set when it cannot be made.
bool make_private_directory(const std::string& directory)
{
    if (::mkdir(directory.c_str(), 0700) != 0) {
        return false;
    }
    // The umask can only have taken bits away; ours come back.
    ::chmod(directory.c_str(), 0700);
    return true;
}

// Creates `directory` and its missing parents, private to us: anyone able to
// write in them could swap what we put inside. An existing directory is
// accepted as it is.
std::optional<Error> create_directories(const std::string& directory)
{
    if (directory.empty() || make_private_directory(directory)) {
        return std::nullopt;
    }
    if (errno == ENOENT) {
        const auto slash = directory.find_last_of('/', directory.find_last_not_of('/'));
        if (slash != std::string::npos && slash != 0) {
            if (auto error = create_directories(directory.substr(0, slash))) {
                return error;
            }
        }
        if (make_private_directory(directory)) {
            return std::nullopt;
        }
    }
    const int error_number = errno;
    struct stat status {};
    if (::stat(directory.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        return std::nullopt;
    }
    return Error{os_error_text(error_number)};
}

// The update directory sits in a shared temporary directory, so one that is
// already there is used only if it is ours alone: anyone else able to write in
// it could swap the installer we are about to run.
Result<FileDescriptor> open_update_directory(const std::string& directory)
{
    if (!make_private_directory(directory) && errno != EEXIST) {
        return os_error();
    }
    // Not followed if it is a link; an existing non-directory or link fails here.
    FileDescriptor fd(retry_interrupted(
        [&] { return ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
    if (fd.get() < 0) {
        if (errno == ENOTDIR || errno == ELOOP) {
            return Error{"unsafe update directory"};
        }
        return os_error();
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        return os_error();
    }
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() ||
        (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return Error{"unsafe update directory"};
    }
    return fd;
}

// Hands all `size` bytes to the system; the error text when it fails.
std::optional<Error> write_all(int fd, const std::uint8_t* bytes, std::size_t size)
{
    const std::uint8_t* next = bytes;
    std::size_t left = size;
    while (left > 0) {
        const ssize_t written = retry_interrupted([&] { return ::write(fd, next, left); });
        if (written < 0) {
            return os_error();
        }
        if (written == 0) {
            return Error{"failed to write whole buffer"};
        }
        next += written;
        left -= static_cast<std::size_t>(written);
    }
    return std::nullopt;
}

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the installer's path still leads to the file we write: the page and
// xdg-open know it by that name. Gone gives the system's text; a link in its
// place the text of a link refused (as opening it would).
std::optional<Error> still_at_its_path(const UpdateSlot& slot)
{
    const std::string& path = *slot.path;
    const auto slash = path.find_last_of('/');
    const std::string directory = path.substr(0, slash);
    const std::string name = path.substr(slash + 1);
    struct stat directory_now {};
    struct stat file_now {};
    if (::stat(directory.c_str(), &directory_now) != 0 ||
        ::fstatat(slot.directory.get(), name.c_str(), &file_now, AT_SYMLINK_NOFOLLOW) != 0) {
        return os_error();
    }
    if (S_ISLNK(file_now.st_mode)) {
        return Error{os_error_text(ELOOP)};
    }
    struct stat directory_then {};
    struct stat file_then {};
    if (::fstat(slot.directory.get(), &directory_then) != 0 || ::fstat(slot.file.get(), &file_then) != 0) {
        return os_error();
    }
    if (!same_file(directory_now, directory_then) || !same_file(file_now, file_then)) {
        return Error{"installer file replaced"};
    }
    return std::nullopt;
}

// Another open description of the very file of `fd`: the kernel follows the
// descriptor's link to the open file itself, never a name.
Result<FileDescriptor> reopen(const FileDescriptor& fd, int flags)
{
    const std::string link = path_of_open_file(fd.get());
    FileDescriptor other(retry_interrupted([&] { return ::open(link.c_str(), flags | O_CLOEXEC); }));
    if (!other.valid()) {
        return os_error();
    }
    return other;
}

// Makes the slot's file writable again after an installer was started from
// it; a program that still runs from it refuses ("Text file busy").
std::optional<Error> take_up_writing(UpdateSlot& slot)
{
    const int flags = ::fcntl(slot.file.get(), F_GETFL);
    if (flags < 0) {
        return os_error();
    }
    if ((flags & O_ACCMODE) != O_RDONLY) {
        return std::nullopt;
    }
    auto writer = reopen(slot.file, O_WRONLY | O_APPEND);
    if (auto* error = std::get_if<Error>(&writer)) {
        return *error;
    }
    slot.file = std::move(std::get<FileDescriptor>(writer));
    return std::nullopt;
}

// Calls `each` with the text in consecutive slices of at most slice_length
// bytes, until it returns false.
void each_slice(const Text& text, const std::function<bool(std::string_view)>& each)
{
    text.each_piece([&](std::string_view piece) {
        for (std::size_t at = 0; at < piece.size(); at += slice_length) {
            if (!each(piece.substr(at, slice_length))) {
                return false;
            }
        }
        return true;
    });
}

// Room for the bytes of one slice.
std::unique_ptr<std::uint8_t[]> slice_buffer()
{
    return std::make_unique_for_overwrite<std::uint8_t[]>(Base64Decoder::room_for(slice_length));
}

// Whether the chunk's text is refused: too long, or holding a byte that is
// not accepted. Read again only after a chunk failed, as these answers come
// before any other.
std::optional<Error> check_chunk_text(const Text& data)
{
    std::size_t length = 0;
    bool refused = false;
    Base64Decoder decoder;
    const auto scratch = slice_buffer();
    each_slice(data, [&](std::string_view slice) {
        length += slice.size();
        if (length > longest_chunk_text) {
            return false;
        }
        refused = refused || !decoder.feed(slice, scratch.get());
        return true;
    });
    if (length > longest_chunk_text) {
        return Error{"chunk larger than 64 MiB"};
    }
    if (refused) {
        return Error{"bad base64"};
    }
    return std::nullopt;
}

// The bytes received so far and the announced total, after a chunk.
struct Appended {
    std::uint64_t received;
    std::uint64_t total;
};

// Decodes and appends one chunk under the slot's lock, reading its text once;
// a chunk that fails, its text included, leaves the file as it was.
Result<Appended> append_chunk(UpdateSlot& slot, const Text& data)
{
    std::lock_guard guard(slot.lock);
    if (!slot.path) {
        return Error{"no download in progress"};
    }
    if (auto error = still_at_its_path(slot)) {
        return *error;
    }
    if (auto error = take_up_writing(slot)) {
        return *error;
    }
    const int file = slot.file.get();
    struct stat before {};
    if (::fstat(file, &before) != 0) {
        return os_error();
    }
    std::uint64_t written = 0;
    std::size_t length = 0;
    std::optional<Error> failure;
    const auto append = [&](std::size_t text_length, std::span<const std::uint8_t> bytes) {
        length += text_length;
        if (length > longest_chunk_text) {
            failure = Error{"chunk larger than 64 MiB"};
            return false;
        }
        failure = write_all(file, bytes.data(), bytes.size());
        written += bytes.size();
        return !failure;
    };
    // The file keeps only whole chunks, so the page can send this one again.
    const auto cut_back = [&] { retry_interrupted([&] { return ::ftruncate(file, before.st_size); }); };

    if (data.each_decoded_base64(append) == TextPieces::Decoding::unavailable) {
        if (written > 0) {
            cut_back();
        }
        written = 0;
        length = 0;
        Base64Decoder decoder;
        const auto bytes = slice_buffer();
        each_slice(data, [&](std::string_view slice) {
            const auto size = decoder.feed(slice, bytes.get());
            if (!size) {
                failure = Error{"bad base64"};
                return false;
            }
            return append(slice.size(), {bytes.get(), *size});
        });
    }
    if (failure) {
        cut_back();
        return *failure;
    }
    slot.received += written;
    return Appended{slot.received, slot.total};
}

// Starts the installer file itself through its descriptor, with `args`. The
// system starts no file that is open for writing anywhere, so the slot keeps
// a read-only descriptor for the start and writes again afterwards if the
// started program allows it.
std::optional<Error> start_installer(UpdateSlot& slot, std::vector<std::string> args)
{
    auto reader = reopen(slot.file, O_RDONLY);
    if (auto* error = std::get_if<Error>(&reader)) {
        return *error;
    }
    slot.file = std::move(std::get<FileDescriptor>(reader));
    auto error = start_detached(ChildCommand{.program = *slot.path,
                                             .args = std::move(args),
                                             .share_output = false,
                                             .program_file = slot.file.get()});
    (void)take_up_writing(slot);
    return error;
}

// Ends the application a little after the installer has started, so the page
// still receives its answer.
void start_delayed_exit(const UpdateHost& host)
{
    std::thread([request_exit = host.request_exit, cleanup = host.cleanup_before_exit] {
        std::this_thread::sleep_for(exit_delay);
        if (request_exit(0)) {
            return;
        }
        cleanup();
        // At once: the main thread may still be running, so no static
        // destructors may run beneath it; only the streams are flushed.
        std::fflush(nullptr);
        std::_Exit(0);
    }).detach();
}

} // namespace

Result<std::string> update_installer_name(std::string_view filename)
{
    const auto separator = filename.find_last_of("/\\");
    const std::string_view last =
        separator == std::string_view::npos ? filename : filename.substr(separator + 1);
    std::string name;
    for (char c : last) {
        if (is_kept(c)) {
            name += c;
        }
    }
    const auto first = name.find_first_not_of('.');
    name = first == std::string::npos ? std::string()
                                      : name.substr(first, name.find_last_not_of('.') - first + 1);
    if (name.empty() || name.size() > longest_name) {
        return Error{"bad installer name"};
    }
    if (installer_kind(ascii_lowercase(name)) == nullptr) {
        return Error{"unsupported installer kind"};
    }
    return name;
}

int update_percent(std::uint64_t received, std::uint64_t total)
{
    if (total == 0) {
        return -1;
    }
    const double percent = std::round(static_cast<double>(received) / static_cast<double>(total) * 100.0);
    return static_cast<int>(std::min(percent, 100.0));
}

Result<std::string> koriv_update_begin(UpdateSlot& slot, std::string_view filename, std::uint64_t total)
{
    auto name = update_installer_name(filename);
    if (auto* error = std::get_if<Error>(&name)) {
        return *error;
    }
    const std::string& installer_name = std::get<std::string>(name);

    const std::string parent = temporary_directory();
    const std::string directory = join(parent, directory_name);
    if (auto error = create_directories(parent)) {
        return *error;
    }
    auto opened = open_update_directory(directory);
    if (auto* error = std::get_if<Error>(&opened)) {
        return *error;
    }
    FileDescriptor& directory_fd = std::get<FileDescriptor>(opened);
    FileDescriptor file(retry_interrupted([&] {
        return ::openat(directory_fd.get(), installer_name.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    }));
    if (!file.valid()) {
        return os_error();
    }

    std::string path = join(directory, installer_name);
    std::string text = url::valid_utf8(path);
    std::lock_guard guard(slot.lock);
    slot.path = std::move(path);
    slot.total = total;
    slot.received = 0;
    slot.directory = std::move(directory_fd);
    slot.file = std::move(file);
    return text;
}

Result<std::uint64_t> koriv_update_chunk(UpdateSlot& slot, Text data, const UpdateHost& host)
{
    // A text that is refused answers so whatever else failed, as if it had
    // been read first; a chunk that goes through is read only once.
    auto appended = append_chunk(slot, data);
    if (auto* error = std::get_if<Error>(&appended)) {
        if (auto text_error = check_chunk_text(data)) {
            return *text_error;
        }
        return *error;
    }
    const auto [received, total] = std::get<Appended>(appended);
    if (host.emit_progress) {
        host.emit_progress(nlohmann::ordered_json{
            {"received", received}, {"total", total}, {"percent", update_percent(received, total)}});
    }
    return received;
}

Result<std::string> koriv_update_install(UpdateSlot& slot, const UpdateHost& host)
{
    // Held to the end: every step works on the slot's descriptors.
    std::lock_guard guard(slot.lock);
    if (!slot.path) {
        return Error{"no download in progress"};
    }
    struct stat status {};
    if (still_at_its_path(slot) || ::fstat(slot.file.get(), &status) != 0 || status.st_size == 0 ||
        static_cast<std::uint64_t>(status.st_size) != slot.received) {
        return Error{"incomplete download"};
    }
    if (slot.total != 0 && slot.received != slot.total) {
        return Error{"size mismatch"};
    }

    const std::string& path = *slot.path;
    // Every name that began a download has a kind.
    const InstallerKind* kind = installer_kind(ascii_lowercase(path.substr(path.find_last_of('/') + 1)));
    std::optional<Error> error;
    switch (kind ? kind->start : Start::by_the_desktop) {
    case Start::with_silent_switches:
        error = start_installer(slot, {"/S", "/UPDATE", "/R"});
        break;
    case Start::made_runnable:
        ::fchmod(slot.file.get(), 0755);
        error = start_installer(slot, {});
        break;
    case Start::by_the_desktop:
        error = start_detached(ChildCommand{"xdg-open", {path}, /*share_output=*/false});
        break;
    }
    if (error) {
        return *error;
    }
    start_delayed_exit(host);
    return url::valid_utf8(path);
}

} // namespace koriv
