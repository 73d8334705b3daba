// The session log's file on a FIFO whose reader falls behind: writes never wait, what waits keeps
// its order, and closing gives the reader a bounded moment.
#include "pc/append_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/files.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class StalledFifo : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("log.fifo");
    ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
    reader_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader_, 0);
    fifo_size_ = static_cast<size_t>(fcntl(reader_, F_SETPIPE_SZ, 4096));
    char error[160];
    ASSERT_TRUE(file_.Open(path_.c_str(), error, sizeof error)) << error;
    for (int i = 0; text_.size() < 3 * fifo_size_; ++i) text_ += "line " + std::to_string(i) + "\n";
  }
  void TearDown() override {
    if (reader_ >= 0) close(reader_);
  }
  // Everything the reader can take now.
  std::string ReadAll() const {
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = read(reader_, buffer, sizeof buffer)) > 0;) got.append(buffer, n);
    return got;
  }

  support::TempDir dir_{"fifo"};
  std::string path_;
  int reader_ = -1;
  size_t fifo_size_ = 0;
  pc::AppendFile file_;
  std::string text_;
};

TEST_F(StalledFifo, WriteNeverWaitsAndWhatWaitsGoesOutInOrder) {
  char error[160];
  const auto start = Clock::now();
  ASSERT_TRUE(file_.Write(text_.data(), text_.size(), error, sizeof error)) << error;
  ASSERT_TRUE(file_.Write("end\n", 4, error, sizeof error)) << error;
  EXPECT_LT(MsSince(start), 1000) << "a write waited for the reader";
  EXPECT_EQ(file_.Taken(), fifo_size_);
  EXPECT_EQ(file_.Backlog(), text_.size() + 4 - fifo_size_);
  std::string got = ReadAll();
  // Flushes as the reader makes room: nothing is lost, nothing repeated, nothing out of order.
  while (file_.Backlog() > 0) {
    ASSERT_TRUE(file_.Flush(error, sizeof error)) << error;
    got += ReadAll();
  }
  got += ReadAll();
  EXPECT_EQ(got, text_ + "end\n");
}

TEST_F(StalledFifo, CloseWaitsForAReaderThatStoppedNoLongerThanItsPatience) {
  char error[160];
  ASSERT_TRUE(file_.Write(text_.data(), text_.size(), error, sizeof error)) << error;
  ASSERT_GT(file_.Backlog(), 0u);
  const auto start = Clock::now();
  file_.Close(200);
  EXPECT_GE(MsSince(start), 200);
  EXPECT_LT(MsSince(start), 2000);
  EXPECT_FALSE(file_.IsOpen());
  EXPECT_EQ(ReadAll(), text_.substr(0, fifo_size_));
}

}  // namespace
