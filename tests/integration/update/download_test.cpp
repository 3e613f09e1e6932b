// Receiving an installer: real files under a fresh TMPDIR.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "text_in_pieces.hpp"
#include "update_fixture.hpp"

namespace koriv {
namespace {

using namespace testing_support;
using Download = UpdateTest;

// The name arrives as a Windows path with a space in it. Only what follows the last backslash is
// kept and the space is dropped, while the letters keep their case: "My Setup 1.2.EXE" becomes
// "MySetup1.2.EXE".
TEST_F(Download, BeginCreatesAPrivateDirectoryAndAnEmptyFileKeepingTheNameCase)
{
    const std::string nested = tmp_ + "/a/b";
    ScopedEnv tmpdir("TMPDIR", nested);
    const std::string path = value_of(koriv_update_begin(slot_, "C:\\Users\\a\\My Setup 1.2.EXE", 0));
    EXPECT_EQ(path, nested + "/koriv-update/MySetup1.2.EXE");
    EXPECT_EQ(mode_of(nested + "/koriv-update"), 0700u);
    // The umask can only be read by setting it, so it is set to 0 and put back at once. With a
    // umask of 022 the file is expected to have mode 0644.
    const mode_t umask_now = ::umask(0);
    ::umask(umask_now);
    EXPECT_EQ(mode_of(path), 0666u & ~umask_now);
    EXPECT_EQ(read_file(path), "");
    EXPECT_EQ(slot_.path, path);
}

// Missing folders of TMPDIR are ours alone, whatever the umask; the file's
// own mode follows it, as nobody else can reach into them.
TEST_F(Download, MissingTemporaryFoldersArePrivateWhateverTheUmask)
{
    const std::string nested = tmp_ + "/a/b";
    // The trailing slash must not show up as a double slash in the path that comes back.
    ScopedEnv tmpdir("TMPDIR", nested + "/");
    // A known mode that differs from 0700, so the last check can tell whether begin changed a
    // folder that was already there.
    std::filesystem::permissions(tmp_, std::filesystem::perms(0755));
    // The first mask takes nothing away, so folders made with a default mode would be open to
    // everybody. The second takes the owner's write bit: a plain mkdir with 0700 would give 0500,
    // and the file itself ends up as 0666 & ~0277 = 0400.
    for (const mode_t mask : {0000, 0277}) {
        // Without this the second round would find the folders of the first and check nothing
        // about its own mask.
        std::filesystem::remove_all(tmp_ + "/a");
        const mode_t saved = ::umask(mask);
        // The result is kept and looked at only after the umask is back, since the umask belongs
        // to the whole process and would affect whatever else is created.
        const auto begun = koriv_update_begin(slot_, "setup.deb", 0);
        ::umask(saved);
        EXPECT_EQ(value_of(begun), nested + "/koriv-update/setup.deb") << "umask " << mask;
        for (const std::string& folder : {tmp_ + "/a", nested, nested + "/koriv-update"}) {
            EXPECT_EQ(mode_of(folder), 0700u) << folder << ", umask " << mask;
        }
        EXPECT_EQ(mode_of(nested + "/koriv-update/setup.deb"), 0666u & ~mask);
    }
    EXPECT_EQ(mode_of(tmp_), 0755u) << "an existing folder is left as it is";
}

// Only the temporary directory's own name can hold such bytes.
TEST_F(Download, PathTextReplacesBytesThatAreNotUtf8)
{
    // C3 A9 is a valid é and stays. FF can never occur in UTF-8, and E2 82 is a three-byte
    // character without its last byte. Each of these two faults becomes one U+FFFD (EF BF BD), so
    // three bad bytes give two replacements.
    const std::string odd = tmp_ + "/caf\xC3\xA9-\xFF\xE2\x82";
    ScopedEnv tmpdir("TMPDIR", odd);
    const std::string text = value_of(koriv_update_begin(slot_, "setup.deb", 0));
    EXPECT_EQ(text, tmp_ + "/caf\xC3\xA9-\xEF\xBF\xBD\xEF\xBF\xBD/koriv-update/setup.deb");
    // The slot keeps the raw bytes, because the replaced text names a path that does not exist.
    EXPECT_EQ(slot_.path, odd + "/koriv-update/setup.deb");
    EXPECT_TRUE(std::filesystem::exists(*slot_.path));
}

TEST_F(Download, RefusedNamesTouchNothing)
{
    // The last part of the first name is "passwd", which is no accepted kind of installer; the
    // second has nothing after its slash. The two cases have separate messages.
    EXPECT_EQ(error_of(koriv_update_begin(slot_, "../../etc/passwd", 0)), "unsupported installer kind");
    EXPECT_EQ(error_of(koriv_update_begin(slot_, "setup/", 0)), "bad installer name");
    EXPECT_FALSE(std::filesystem::exists(update_dir()));
    EXPECT_FALSE(slot_.path);
}

// A chunk answers the running count, not its own size. Percentages are rounded to the nearest
// whole number and capped: 1 of 8 is 12.5 and gives 13, 7 of 8 is 87.5 and gives 88, 9 of 8 gives
// 100.
TEST_F(Download, ChunksAreAppendedCountedAndReported)
{
    const std::string path = value_of(koriv_update_begin(slot_, "setup.deb", 8));
    EXPECT_EQ(value_of(koriv_update_chunk(slot_, base64("a"), host_)), 1u);
    // Line breaks inside the text are skipped: the two groups give "bcdefg", six bytes on top of
    // the first one.
    EXPECT_EQ(value_of(koriv_update_chunk(slot_, "YmNk\r\nZWZn", host_)), 7u);
    // One character: no byte, but still an event.
    EXPECT_EQ(value_of(koriv_update_chunk(slot_, "Q", host_)), 7u);
    // Two more bytes go past the announced total of 8. The chunk is still taken; a wrong total is
    // only refused at install.
    EXPECT_EQ(value_of(koriv_update_chunk(slot_, "aGk=", host_)), 9u);
    EXPECT_EQ(read_file(path), "abcdefghi");
    EXPECT_EQ(events(), (std::vector<std::string>{R"({"received":1,"total":8,"percent":13})",
                                                  R"({"received":7,"total":8,"percent":88})",
                                                  R"({"received":7,"total":8,"percent":88})",
                                                  R"({"received":9,"total":8,"percent":100})"}));
}

// A total of 0 means that the size is unknown, so no percentage can be worked out. An empty chunk
// is accepted and reported like any other.
TEST_F(Download, WithoutTotalPercentIsMinusOne)
{
    value_of(koriv_update_begin(slot_, "setup.deb", 0));
    value_of(koriv_update_chunk(slot_, "", host_));
    value_of(koriv_update_chunk(slot_, "YWJj", host_));
    EXPECT_EQ(events(), (std::vector<std::string>{R"({"received":0,"total":0,"percent":-1})",
                                                  R"({"received":3,"total":0,"percent":-1})"}));
}

TEST_F(Download, ChunkFailuresLeaveSlotFileAndEventsAlone)
{
    // The text is valid here, so the empty slot is what gets reported.
    EXPECT_EQ(error_of(koriv_update_chunk(slot_, "YWJj", host_)), "no download in progress");
    // Decoding comes before the slot is looked at.
    EXPECT_EQ(error_of(koriv_update_chunk(slot_, "YW-j", host_)), "bad base64");

    const std::string path = value_of(koriv_update_begin(slot_, "setup.deb", 0));
    value_of(koriv_update_chunk(slot_, "YWJj", host_));
    // "-" and "_" belong to the URL variant of base64, which is not accepted.
    EXPECT_EQ(error_of(koriv_update_chunk(slot_, "YW_j", host_)), "bad base64");
    EXPECT_EQ(read_file(path), "abc");

    std::filesystem::remove(path);
    EXPECT_EQ(error_of(koriv_update_chunk(slot_, "YWJj", host_)), "No such file or directory (os error 2)");
    EXPECT_FALSE(std::filesystem::exists(path)); // never created again
    // The count still describes what was received, even though the file is gone, and the single
    // event is that of the one chunk that succeeded.
    EXPECT_EQ(slot_.received, 3u);
    EXPECT_EQ(events().size(), 1u);
}

// The limit applies to the characters of the base64 text, not to the bytes they decode to.
TEST_F(Download, ChunkTextsUpTo64MiBAreTaken)
{
    constexpr std::size_t limit = std::size_t{64} << 20;
    const std::string path = value_of(koriv_update_begin(slot_, "setup.deb", 0));
    value_of(koriv_update_chunk(slot_, "YWJj", host_));
    std::string text(limit + 1, 'A');
    EXPECT_EQ(error_of(koriv_update_chunk(slot_, text, host_)), "chunk larger than 64 MiB");
    EXPECT_EQ(slot_.received, 3u);
    EXPECT_EQ(std::filesystem::file_size(path), 3u);
    EXPECT_EQ(events().size(), 1u);

    // Exactly at the limit now. Every four characters give three bytes, so 67108864 characters add
    // 50331648 bytes to the 3 already there.
    text.pop_back();
    EXPECT_EQ(value_of(koriv_update_chunk(slot_, text, host_)), 3u + limit / 4 * 3);
}

TEST_F(Download, ChunksInPiecesAreCheckedWholeBeforeAnythingIsWritten)
{
    std::string bytes;
    for (int i = 0; i < (5 << 20) / 2; ++i) {
        // The pattern repeats every 251 bytes, which fits no power of two, so a block that is
        // lost, doubled or misplaced shows up in the comparison.
        bytes += static_cast<char>(i * 7 % 251);
    }
    const std::string text = base64(bytes);
    // Cuts inside groups, and a piece longer than what is decoded at a time.
    const std::vector<std::string> cut = {text.substr(0, 5), text.substr(5, (3 << 20) + 2),
                                          text.substr((3 << 20) + 7)};
    const std::string path = value_of(koriv_update_begin(slot_, "setup.deb", 0));
    EXPECT_EQ(value_of(koriv_update_chunk(slot_, Text(test::TextInPieces(cut)), host_)), bytes.size());
    EXPECT_EQ(read_file(path), bytes);

    // The second case brings the text to 64 MiB plus one character. No single piece is over the
    // limit, so the lengths must be added up across the pieces.
    for (const auto& [last, error] :
         {std::pair{std::string("AB-D"), "bad base64"},
          std::pair{std::string((64 << 20) - text.size() + 1, 'A'), "chunk larger than 64 MiB"}}) {
        // The refused piece comes last, after pieces that are good on their own; none of them may
        // leave a trace in the file, the count or the events.
        std::vector<std::string> refused = cut;
        refused.push_back(last);
        EXPECT_EQ(error_of(koriv_update_chunk(slot_, Text(test::TextInPieces(refused)), host_)), error);
        EXPECT_EQ(std::filesystem::file_size(path), bytes.size()) << error;
        EXPECT_EQ(slot_.received, bytes.size());
    }
    EXPECT_EQ(events().size(), 1u);
}

TEST_F(Download, BeginAgainStartsOver)
{
    const std::string first = value_of(koriv_update_begin(slot_, "one.deb", 10));
    value_of(koriv_update_chunk(slot_, "YWJj", host_));

    // The same name gives the same path, with the file emptied and both count and total set anew.
    EXPECT_EQ(value_of(koriv_update_begin(slot_, "one.deb", 5)), first);
    EXPECT_EQ(read_file(first), "");
    EXPECT_EQ(slot_.received, 0u);
    EXPECT_EQ(slot_.total, 5u);
    value_of(koriv_update_chunk(slot_, "YWJj", host_));

    const std::string second = value_of(koriv_update_begin(slot_, "two.deb", 0));
    value_of(koriv_update_chunk(slot_, "eHl6", host_));
    // A begin with another name only moves the slot on; the file of the earlier download keeps its
    // content.
    EXPECT_EQ(read_file(first), "abc");
    EXPECT_EQ(read_file(second), "xyz");
    EXPECT_EQ(slot_.path, second);
    // Three, not six: the count covers the current download alone.
    EXPECT_EQ(slot_.received, 3u);
}

TEST_F(Download, TheDirectoryIsDeterminedAtEachBegin)
{
    const std::string other = tmp_ + "/other";
    value_of(koriv_update_begin(slot_, "one.deb", 0));
    // Set after the first begin. The second one uses the same name and slot, so only reading the
    // variable again can lead to the other directory.
    ScopedEnv tmpdir("TMPDIR", other);
    EXPECT_EQ(value_of(koriv_update_begin(slot_, "one.deb", 0)), other + "/koriv-update/one.deb");
}

// Four threads share one slot and one file. Each writer has its own letter, which makes a chunk
// recognisable in the result without fixing the order in which the writers get their turn.
TEST_F(Download, ConcurrentChunksAreAppendedWhole)
{
    const std::string path = value_of(koriv_update_begin(slot_, "setup.deb", 0));
    constexpr int writers = 4;
    constexpr int chunks = 50;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            const std::string data = base64(std::string(3000, static_cast<char>('a' + w)));
            for (int c = 0; c < chunks; ++c) {
                value_of(koriv_update_chunk(slot_, data, host_));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const std::string content = read_file(path);
    // 4 * 50 * 3000 = 600000 bytes. The walk below steps through the content in whole chunks and
    // means nothing for another size, hence the ASSERT.
    ASSERT_EQ(content.size(), std::size_t{writers * chunks * 3000});
    EXPECT_EQ(slot_.received, content.size());
    // Every block of 3000 bytes must consist of the letter it starts with; two chunks written into
    // each other would mix letters within a block.
    for (std::size_t i = 0; i < content.size(); i += 3000) {
        ASSERT_EQ(content.substr(i, 3000), std::string(3000, content[i])) << "chunk at " << i;
    }
}

// Another local user may get to the shared temporary directory first.
class UnsafeDirectory : public UpdateTest {
protected:
    // The name is one that begin accepts, so the refusal can only come from the directory. Call it
    // before any begin has succeeded in the test, since it also expects the slot to have no path.
    void expect_refused(const std::string& reason)
    {
        EXPECT_EQ(error_of(koriv_update_begin(slot_, "setup.AppImage", 0)), "unsafe update directory")
            << reason;
        EXPECT_FALSE(slot_.path);
    }
};

TEST_F(UnsafeDirectory, OwnedByAnotherUser)
{
    ASSERT_EQ(::mkdir(update_dir().c_str(), 0700), 0);
    // Giving a directory away takes privileges, and for a process that runs as that very user the
    // directory would be its own. In both cases the situation cannot be set up, so the test is
    // skipped.
    if (::chown(update_dir().c_str(), 65534, 65534) != 0 || ::geteuid() == 65534) {
        GTEST_SKIP() << "cannot hand a directory to another user here";
    }
    expect_refused("owned by nobody");
    EXPECT_TRUE(std::filesystem::is_empty(update_dir()));
}

TEST_F(UnsafeDirectory, WritableByGroupOrOthers)
{
    ASSERT_EQ(::mkdir(update_dir().c_str(), 0700), 0);
    // Group alone, others alone, then both. The modes are set with chmod because the umask would
    // cut them down in mkdir. The message prints them in decimal, so 0720 reads as 464.
    for (unsigned mode : {0720u, 0702u, 0777u}) {
        ASSERT_EQ(::chmod(update_dir().c_str(), mode), 0);
        expect_refused("mode " + std::to_string(mode));
    }
    EXPECT_TRUE(std::filesystem::is_empty(update_dir()));
}

TEST_F(UnsafeDirectory, LinkOrFileInPlaceOfTheDirectory)
{
    const std::string target = tmp_ + "/target";
    ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
    // The target is our own and has mode 0700, so it would be accepted if it stood there itself.
    // Only looking at the link instead of what it leads to gives the refusal.
    ASSERT_EQ(::symlink(target.c_str(), update_dir().c_str()), 0);
    expect_refused("a link to our own directory");
    EXPECT_TRUE(std::filesystem::is_empty(target));

    ASSERT_EQ(::unlink(update_dir().c_str()), 0);
    write_file(update_dir(), "mine");
    expect_refused("a plain file");
    EXPECT_EQ(read_file(update_dir()), "mine");
}

TEST_F(UnsafeDirectory, LinkInPlaceOfTheInstallerIsNotFollowed)
{
    const std::string path = value_of(koriv_update_begin(slot_, "setup.AppImage", 0));
    value_of(koriv_update_chunk(slot_, "YWJj", host_));
    const std::string target = tmp_ + "/precious";
    write_file(target, "keep me");

    // Planted after begin: the chunk must not append through it.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    // This is the system's answer (ELOOP) to opening a link with O_NOFOLLOW.
    EXPECT_EQ(error_of(koriv_update_chunk(slot_, "YWJj", host_)),
              "Too many levels of symbolic links (os error 40)");
    EXPECT_EQ(slot_.received, 3u);

    // Planted before begin: it must not truncate through it.
    EXPECT_EQ(error_of(koriv_update_begin(slot_, "setup.AppImage", 7)),
              "Too many levels of symbolic links (os error 40)");
    // The total of 7 was not taken over: a begin that fails leaves the slot with the values of the
    // earlier one.
    EXPECT_EQ(slot_.total, 0u);
    EXPECT_EQ(read_file(target), "keep me");
}

// Whoever may rename entries of the temporary directory can change the names
// under us: chunks go on only while the path still leads to the directory and
// the file of the begin, and never land anywhere else.
class SwappedNames : public UpdateTest {
protected:
    std::string moved() const { return tmp_ + "/moved"; }
};

TEST_F(SwappedNames, TheDirectorySwappedForALinkAfterTheBegin)
{
    value_of(koriv_update_begin(slot_, "setup.deb", 0));
    value_of(koriv_update_chunk(slot_, "YWJj", host_));
    const std::string elsewhere = tmp_ + "/elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    // Same name, same size and same content as the real file, so neither the path nor a comparison
    // of sizes can tell them apart, only the identity of the file.
    write_file(elsewhere + "/setup.deb", "abc");
    ASSERT_EQ(::rename(update_dir().c_str(), moved().c_str()), 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), update_dir().c_str()), 0);

    EXPECT_EQ(error_of(koriv_update_chunk(slot_, "ZGVm", host_)), "installer file replaced");
    EXPECT_EQ(error_of(koriv_update_install(slot_, host_)), "incomplete download");
    EXPECT_EQ(read_file(elsewhere + "/setup.deb"), "abc");
    // The original, now under its new name, must not grow either, although it is the file that the
    // begin created.
    EXPECT_EQ(read_file(moved() + "/setup.deb"), "abc");
    EXPECT_EQ(slot_.received, 3u);
    EXPECT_EQ(events().size(), 1u);
}

TEST_F(SwappedNames, TheFileOrItsDirectoryChangedBetweenChunks)
{
    struct Case {
        std::string what;
        std::function<void(const std::string& path)> change;
        std::string error;
        // No value means that nothing may exist at the path, so a chunk must not create the file
        // again.
        std::optional<std::string> left_at_path; // what the path holds afterwards
    };
    const std::string planted = tmp_ + "/planted";
    const std::vector<Case> cases = {
        {"file removed", [](const std::string& path) { std::filesystem::remove(path); },
         "No such file or directory (os error 2)", std::nullopt},
        {"another file renamed over it",
         [&](const std::string& path) {
             write_file(planted, "planted");
             std::filesystem::rename(planted, path);
         },
         "installer file replaced", "planted"},
        {"directory renamed away",
         [&](const std::string&) { std::filesystem::rename(update_dir(), moved()); },
         "No such file or directory (os error 2)", std::nullopt},
        {"directory renamed away and another made in its place",
         [&](const std::string& path) {
             std::filesystem::rename(update_dir(), moved());
             ASSERT_EQ(::mkdir(update_dir().c_str(), 0700), 0);
             // Three bytes, as many as were received, so that the size gives nothing away.
             write_file(path, "abc");
         },
         "installer file replaced", "abc"},
    };
    for (const Case& c : cases) {
        // A directory cannot be renamed onto one that has content, so what the previous case moved
        // away has to go first.
        std::filesystem::remove_all(moved());
        const std::string path = value_of(koriv_update_begin(slot_, "setup.deb", 0));
        value_of(koriv_update_chunk(slot_, "YWJj", host_));
        c.change(path);
        // Events pile up over all the cases, so each one compares with the number just before its
        // refused chunk.
        const std::size_t events_before = events().size();
        EXPECT_EQ(error_of(koriv_update_chunk(slot_, "ZGVm", host_)), c.error) << c.what;
        EXPECT_EQ(error_of(koriv_update_install(slot_, host_)), "incomplete download") << c.what;
        EXPECT_EQ(slot_.received, 3u) << c.what;
        EXPECT_EQ(events().size(), events_before) << c.what;
        if (c.left_at_path) {
            EXPECT_EQ(read_file(path), *c.left_at_path) << c.what;
        } else {
            EXPECT_FALSE(std::filesystem::exists(path)) << c.what;
        }
        // Clears whatever the case planted, so that the next begin makes its own directory.
        std::filesystem::remove_all(update_dir());
    }
}

// A write that fails part-way: a file-size limit lets the first bytes of the
// chunk in and refuses the rest.
class FailedWrite : public UpdateTest {
protected:
    FailedWrite()
    {
        ::getrlimit(RLIMIT_FSIZE, &saved_limit_);
        // By default this signal ends the process when a write passes the limit. Ignored, it lets
        // the write fail with EFBIG, which the code under test can report.
        saved_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    }
    // Runs even when an ASSERT leaves the test while the limit is on. Limit and handler belong to
    // the whole process and would otherwise reach the tests that follow.
    ~FailedWrite() override
    {
        ::setrlimit(RLIMIT_FSIZE, &saved_limit_);
        ::signal(SIGXFSZ, saved_handler_);
    }
    void limit_file_size(rlim_t bytes)
    {
        rlimit limit = saved_limit_;
        // Only the soft limit goes down. A lowered hard limit could not be raised again without
        // privileges, and lift_limit() would fail.
        limit.rlim_cur = bytes;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    void lift_limit() { ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved_limit_), 0); }

    rlimit saved_limit_{};
    sighandler_t saved_handler_{};
};

// The second chunk is written in several slices; the write fails in the third.
TEST_F(FailedWrite, CutsTheFileBackAndTheSameChunkCanBeSentAgain)
{
    const std::string first(1000, 'x');
    std::string second;
    for (int i = 0; i < (3 << 20); ++i) {
        second += static_cast<char>('a' + i % 26);
    }
    const std::uint64_t total = first.size() + second.size();
    const std::string path = value_of(koriv_update_begin(slot_, "setup.deb", total));
    value_of(koriv_update_chunk(slot_, base64(first), host_));

    // 1000 + 2097152 bytes: the file may take the first chunk and 2 MiB of the 3 MiB in the
    // second.
    limit_file_size(first.size() + (2 << 20));
    EXPECT_EQ(error_of(koriv_update_chunk(slot_, base64(second), host_)), "File too large (os error 27)");
    lift_limit();
    // The 2 MiB that did get in are cut off again, so file and count agree at 1000 and no event
    // tells of the failed chunk.
    EXPECT_EQ(slot_.received, 1000u);
    EXPECT_EQ(std::filesystem::file_size(path), 1000u);
    EXPECT_EQ(events().size(), 1u);

    EXPECT_EQ(value_of(koriv_update_chunk(slot_, base64(second), host_)), total);
    // The repeated chunk starts right at byte 1000; anything left over from the failed attempt
    // would show up here.
    EXPECT_EQ(read_file(path), first + second);
}

} // namespace
} // namespace koriv
