// --watch's look at the image file: a new version is taken once it has stayed
// the same for one poll and loads; one that does not load is reported once;
// a missing file is waited for. Times are given to poll(), so no test sleeps.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "sim/serve/watch.h"

namespace {

namespace fs = std::filesystem;
using sim::serve::ImageWatch;

// SetUp installs quadchain as the file to watch; the tests bring in fxstrip as the new version and
// know it by its key_flag symbol.
const std::string kFxstrip = SERVE_FIRMWARE_DIR "/fxstrip.elf";
const std::string kQuadchain = SERVE_FIRMWARE_DIR "/quadchain.elf";

class Watch : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep tests that run at the same time in separate
        // processes out of each other's files.
        dir_ = fs::temp_directory_path() / ("ledsim_watch." + std::to_string(::getpid()) + "." +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        path_ = (dir_ / "board.elf").string();
        fs::copy_file(kQuadchain, path_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A rebuild: written beside the target, renamed over it.
    void replace_with(const std::string& from) {
        // The copy lies in the target's own directory so that the rename stays within one file
        // system, where it swaps the file in one step: a poll sees the old image or the new one,
        // not a part.
        const fs::path temp = dir_ / ".board.elf.new";
        fs::copy_file(from, temp, fs::copy_options::overwrite_existing);
        fs::rename(temp, path_);
    }
    // The stream is a temporary, so the text is flushed and the file closed before this returns;
    // the next poll sees all of it.
    void write(const std::string& text) { std::ofstream(path_, std::ios::binary | std::ios::trunc) << text; }
    // The poll `n` poll periods after the start.
    ImageWatch::Found poll(ImageWatch& w, int n) { return w.poll(t0_ + n * ImageWatch::kPoll); }

    fs::path dir_;
    std::string path_;
    // Only the origin of the made-up poll times: poll(w, 2) passes t0_ + 2 * kPoll however little
    // real time has gone by.
    ImageWatch::Clock::time_point t0_ = ImageWatch::Clock::now();
};

// An unexpected error fails this check just as an unexpected image does.
bool nothing(const ImageWatch::Found& f) { return !f.image && f.error.empty(); }

TEST_F(Watch, TheFileAsItWasIsNothingNew) {
    ImageWatch w(path_);
    for (int n = 0; n < 4; ++n) EXPECT_TRUE(nothing(poll(w, n))) << n;
}

TEST_F(Watch, ARenameOverItIsTakenOnceItHasStayedForAPoll) {
    ImageWatch w(path_);
    EXPECT_TRUE(nothing(poll(w, 0)));
    replace_with(kFxstrip);
    EXPECT_TRUE(nothing(poll(w, 1))) << "just changed: perhaps still being written";
    const auto found = poll(w, 2);
    ASSERT_TRUE(found.image) << found.error;
    EXPECT_TRUE(found.image->has_symbol("key_flag")) << "the new image, fxstrip";
    EXPECT_TRUE(nothing(poll(w, 3))) << "taken once";
}

TEST_F(Watch, NoLookBeforeAPollPeriodHasPassed) {
    ImageWatch w(path_);
    EXPECT_TRUE(nothing(poll(w, 0)));
    replace_with(kFxstrip);
    EXPECT_TRUE(nothing(poll(w, 1)));
    // Poll 1 has already seen the change, so a look here would take the image. That nothing comes,
    // and that next_poll() stays at two periods, shows an early call neither looks nor moves the
    // schedule.
    EXPECT_TRUE(nothing(w.poll(t0_ + ImageWatch::kPoll + ImageWatch::kPoll / 2))) << "half a period on";
    EXPECT_EQ(w.next_poll(), t0_ + 2 * ImageWatch::kPoll);
    EXPECT_TRUE(poll(w, 2).image);
}

TEST_F(Watch, AFileWrittenAgainInPlaceIsTakenOnceItStopsChanging) {
    ImageWatch w(path_);
    EXPECT_TRUE(nothing(poll(w, 0)));
    write("half");
    EXPECT_TRUE(nothing(poll(w, 1)));
    fs::copy_file(kFxstrip, path_, fs::copy_options::overwrite_existing);  // the writer goes on
    EXPECT_TRUE(nothing(poll(w, 2))) << "changed again since the last poll";
    const auto found = poll(w, 3);
    ASSERT_TRUE(found.image) << found.error;
    EXPECT_TRUE(found.image->has_symbol("key_flag"));
}

TEST_F(Watch, AFileThatIsNoImageIsReportedOnceThenTheNextIsTaken) {
    ImageWatch w(path_);
    EXPECT_TRUE(nothing(poll(w, 0)));
    write("not an image\n");
    EXPECT_TRUE(nothing(poll(w, 1)));
    // Poll 1 saw the change; by now the text has stayed the same, so it is loaded and fails.
    const auto bad = poll(w, 2);
    EXPECT_FALSE(bad.image);
    EXPECT_NE(bad.error.find("board.elf"), std::string::npos) << bad.error;
    for (int n = 3; n < 6; ++n) EXPECT_TRUE(nothing(poll(w, n))) << "reported once, poll " << n;
    replace_with(kFxstrip);
    EXPECT_TRUE(nothing(poll(w, 6)));
    EXPECT_TRUE(poll(w, 7).image);
}

TEST_F(Watch, AMissingFileIsWaitedForNotReported) {
    ImageWatch w(path_);
    EXPECT_TRUE(nothing(poll(w, 0)));
    fs::remove(path_);
    for (int n = 1; n < 5; ++n) EXPECT_TRUE(nothing(poll(w, n))) << n;
    fs::copy_file(kFxstrip, path_);
    // The file's return counts as a change: poll 5 sees it, poll 6 takes it.
    EXPECT_TRUE(nothing(poll(w, 5)));
    EXPECT_TRUE(poll(w, 6).image);
}

}  // namespace
