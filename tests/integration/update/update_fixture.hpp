// A fresh temporary directory as TMPDIR for each test, a slot, and a host that
// records what the update commands ask of it.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "update.hpp"

namespace koriv::testing_support {

// Saves a variable of the environment and puts it back afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name)
    {
        // The old value is copied into a string before setenv runs, because the pointer from
        // getenv may no longer be valid once the variable is changed.
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Only the pointer is kept, so the name must outlive this object; a string literal does.
    const char* name_;
    // Empty means the variable was not set before, which the destructor restores with unsetenv
    // rather than by setting an empty value.
    std::optional<std::string> old_;
};

inline std::string make_temp_dir()
{
    // mkdtemp overwrites the six X characters in place, so this same string holds the real path on
    // return.
    std::string pattern = (std::filesystem::temp_directory_path() / "koriv-update-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    return pattern;
}

inline std::string read_file(const std::string& path)
{
    // A file that cannot be opened yields an empty string, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

// Collects bytes in `bits` and emits a character for each six bits ready, the last group filled
// with zero bits and no '=' added. The byte 0xFF gives 63, then the two left-over bits shifted to
// 48: "/w".
inline std::string base64(std::string_view bytes)
{
    constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    std::uint32_t bits = 0;
    int pending = 0;
    for (unsigned char c : bytes) {
        bits = (bits << 8) | c;
        pending += 8;
        while (pending >= 6) {
            pending -= 6;
            text += alphabet[(bits >> pending) & 63];
        }
    }
    if (pending > 0) {
        text += alphabet[(bits << (6 - pending)) & 63];
    }
    return text;
}

// Records a failure without ending the test, so after an error the caller goes on with a
// default-constructed value.
template <typename T> T value_of(const Result<T>& result)
{
    if (const auto* error = std::get_if<Error>(&result)) {
        ADD_FAILURE() << "failed with: " << error->text;
        return T{};
    }
    return std::get<T>(result);
}

template <typename T> std::string error_of(const Result<T>& result)
{
    if (const auto* error = std::get_if<Error>(&result)) {
        return error->text;
    }
    return "<succeeded>";
}

inline unsigned mode_of(const std::string& path)
{
    struct stat status {};
    // lstat looks at a symbolic link itself, not its target. The failure value has bits outside
    // 07777, so it never equals a real mode.
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0xffffffff;
}

class UpdateTest : public ::testing::Test {
protected:
    // The directory is made while the old TMPDIR still holds, which relies on tmp_ being declared
    // before tmpdir_. The destructor removes the directory first; TMPDIR is put back afterwards,
    // as the members are destroyed.
    UpdateTest() : tmp_(make_temp_dir()), tmpdir_("TMPDIR", tmp_) {}
    ~UpdateTest() override { std::filesystem::remove_all(tmp_); }

    std::string update_dir() const { return tmp_ + "/koriv-update"; }

    std::vector<std::string> events() const
    {
        std::lock_guard guard(events_lock_);
        return events_;
    }

    std::string tmp_;
    ScopedEnv tmpdir_;
    UpdateSlot slot_;
    mutable std::mutex events_lock_;
    std::vector<std::string> events_;
    std::atomic<int> exit_requests_{0};
    std::atomic<int> exit_status_{-1};
    std::atomic<bool> host_takes_exit_{true};
    std::atomic<std::chrono::steady_clock::rep> exit_requested_at_{0};
    UpdateHost host_{
        [this](const nlohmann::ordered_json& payload) {
            std::lock_guard guard(events_lock_);
            events_.push_back(payload.dump());
        },
        [this](int status) {
            exit_status_ = status;
            exit_requested_at_ = std::chrono::steady_clock::now().time_since_epoch().count();
            // Counted last, so a thread that sees the new count also sees the status and time
            // stored above.
            ++exit_requests_;
            return host_takes_exit_.load();
        },
        [] {},
    };
};

} // namespace koriv::testing_support
