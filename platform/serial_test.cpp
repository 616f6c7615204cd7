/*
 * Drives SerialPort against a pseudo-terminal and checks its settings, locking, errors, pacing,
 * timeouts and input flushing. Bytes the port sends are read back on the master side, bytes it
 * should receive are written there, and the extra slave descriptor shows the terminal settings
 * from outside. The timing checks measure a steady clock and pair a strict lower bound, the pause
 * or wait that must happen, with a loose upper bound for a busy machine. The fixture therefore has
 * to fix the delay scale before a port sends or waits.
 */
#include "platform/serial.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/run_end.h"

namespace kestrel::platform {
namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A pseudo-terminal whose slave is the device under test; the test reads and writes the
// master side and keeps its own slave descriptor to look at the device's settings.
class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These checks are about real timing.
    setenv("KESTREL_DELAY_SCALE", "1", 1);
    char name[256] = {};
    ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    device_ = name;
    // Non-blocking, so that a read or write on the master side cannot hang the test.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  void TearDown() override {
    close(master_);
    close(slave_);
  }

  // Collects until `want` bytes have come or the time is up, so a short result means bytes went
  // missing. It can also return more than `want`, since a read takes up to 64 at once.
  std::vector<std::uint8_t> ReadMaster(std::size_t want, int timeoutMs = 1000) {
    std::vector<std::uint8_t> got;
    const auto start = Clock::now();
    while (got.size() < want && MsSince(start) < timeoutMs) {
      pollfd pfd{master_, POLLIN, 0};
      // Waits in slices of 10 ms, so the overall timeout is looked at again even when nothing
      // arrives.
      if (poll(&pfd, 1, 10) <= 0) continue;
      std::uint8_t b[64];
      const ssize_t n = read(master_, b, sizeof b);
      if (n > 0) got.insert(got.end(), b, b + n);
    }
    return got;
  }
  // ASSERT_EQ leaves only this helper on failure; the calling test goes on.
  void WriteMaster(std::vector<std::uint8_t> bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Uses EXPECT because ASSERT needs a function returning void. If the ioctl fails, the flag stays
  // -1 and the result is true, with the failure already recorded.
  bool Exclusive() {
    int flag = -1;
    EXPECT_EQ(ioctl(slave_, TIOCGEXCL, &flag), 0);
    return flag != 0;
  }

  int master_ = -1;
  int slave_ = -1;
  std::string device_;
};

TEST_F(SerialPortTest, OpenSetsUpTheLineAndCloseGivesBackTheOldSettings) {
  termios before{};
  ASSERT_EQ(tcgetattr(slave_, &before), 0);
  // Starts from settings that differ from the ones Open applies (7 bits, parity, line editing,
  // echo, flow control, 9600 baud), so that both the change and the restoration can be seen.
  before.c_cflag = (before.c_cflag & ~CSIZE) | CS7 | PARENB;
  before.c_lflag |= ICANON | ECHO;
  before.c_iflag |= IXON;
  cfsetispeed(&before, B9600);
  cfsetospeed(&before, B9600);
  ASSERT_EQ(tcsetattr(slave_, TCSANOW, &before), 0);
  // Read back because tcsetattr may succeed without taking every setting; the later comparison
  // needs what the device really holds.
  ASSERT_EQ(tcgetattr(slave_, &before), 0);

  {
    // The inner scope ends the port's life before the last exclusive check, which is how the
    // destructor gets tested.
    SerialPort port;
    port.Open(device_);
    ASSERT_TRUE(port.IsOpen());
    termios now{};
    ASSERT_EQ(tcgetattr(slave_, &now), 0);
    EXPECT_EQ(cfgetospeed(&now), static_cast<speed_t>(B600));
    EXPECT_EQ(cfgetispeed(&now), static_cast<speed_t>(B600));
    EXPECT_EQ(now.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(now.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(now.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(now.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
    EXPECT_EQ(now.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(now.c_oflag & OPOST, 0u);
    // The slave descriptor was open before the port became exclusive, so it can still query the
    // device.
    EXPECT_TRUE(Exclusive());

    port.Close();
    EXPECT_FALSE(port.IsOpen());
    termios after{};
    ASSERT_EQ(tcgetattr(slave_, &after), 0);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_FALSE(Exclusive()) << "the exclusive flag must not outlive the port";

    // Opened again, then left to the destructor: it too clears the flag.
    port.Open(device_);
    EXPECT_TRUE(Exclusive());
  }
  EXPECT_FALSE(Exclusive());
}

TEST_F(SerialPortTest, OpenFailureNamesTheDeviceAndUsesAFileErrorNumber) {
  const std::string regular = ::testing::TempDir() + "serial_test_not_a_tty";
  std::ofstream(regular) << "x";
  struct Case {
    std::string device;
    int exitCode;
    std::string reason;
  };
  // The same system reason gives two exit codes: 2 when only the file is missing, 3 when its
  // directory is missing too. The third case exists but is no terminal.
  const Case cases[] = {
      {"/dev/ttyKestrelMissing", 2, "No such file"},
      {"/nonexistent/ttyS9", 3, "No such file"},
      {regular, 100, "not a serial device"},
  };
  for (const Case& c : cases) {
    SerialPort port;
    try {
      port.Open(c.device);
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << c.device << " opened";
    } catch (const RunEnd& end) {
      EXPECT_EQ(end.exitCode, c.exitCode) << c.device;
      EXPECT_NE(end.message.find(c.device), std::string::npos) << end.message;
      EXPECT_NE(end.message.find(c.reason), std::string::npos) << end.message;
      EXPECT_EQ(end.message.find('\n'), std::string::npos) << "one line";
    }
    // A failed Open must leave no descriptor behind, whichever step it failed at.
    EXPECT_FALSE(port.IsOpen());
  }
  std::remove(regular.c_str());
}

TEST_F(SerialPortTest, SendByteWritesEachByteAfterATenMillisecondPause) {
  SerialPort port;
  port.Open(device_);
  const std::vector<std::uint8_t> sent = {0xFF, 0x00, 0x0A, 0x0D, 0x11, 0x13, 0x03, 0x7F,
                                          0x80, 0xFE, 0x04, 0x1A, 0x1C, 0xFF, 0x01, 0xE2};
  const auto start = Clock::now();
  for (std::uint8_t b : sent) port.SendByte(b);
  // Taken before the master is read, so only the sending is timed.
  const double elapsed = MsSince(start);
  // Raw: control characters, flow-control characters and CR/LF pass untouched.
  EXPECT_EQ(ReadMaster(sent.size()), sent);
  // 16 bytes at 10 ms each give 160 ms; the first byte has its pause as well.
  EXPECT_GE(elapsed, 160.0) << "a 16-byte run takes at least 16 pauses";
  EXPECT_LT(elapsed, 400.0);
}

// Each byte of a frame is due one pause after the one before, against the clock: the time
// the sender spends between its bytes (here 5 ms each) comes out of the pause rather than
// adding to it. A byte after a receive starts a new frame with a whole pause.
TEST_F(SerialPortTest, BytesOfAFrameKeepTheirPaceWhateverTheSenderSpends) {
  SerialPort port;
  port.Open(device_);
  constexpr int Bytes = 40;
  const auto start = Clock::now();
  for (int i = 0; i < Bytes; ++i) {
    port.SendByte(0xFF);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const double elapsed = MsSince(start);
  EXPECT_EQ(ReadMaster(Bytes).size(), static_cast<std::size_t>(Bytes));
  // 40 bytes at 10 ms give at least 400 ms. The limit of 500 ms lies below the 40 x 15 = 600 ms
  // that added-up delays would take.
  EXPECT_GE(elapsed, Bytes * 10.0);
  EXPECT_LT(elapsed, Bytes * 10.0 + 100) << "5 ms a byte added to its pause would take 600 ms";

  std::uint8_t b = 0;
  // Zero polls still wait up to 4 ms; the call is here to end the frame.
  port.ReceiveByte(0, b);
  // Longer than one pause, so a due time kept from the old frame would already have passed and the
  // next byte would go out at once.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const auto next = Clock::now();
  port.SendByte(0x01);
  EXPECT_GE(MsSince(next), 10.0) << "a new frame's first byte still has its pause";
}

TEST_F(SerialPortTest, ReceiveByteTimesOutAfterItsPolls) {
  SerialPort port;
  port.Open(device_);
  std::uint8_t b = 0;
  const auto start = Clock::now();
  EXPECT_FALSE(port.ReceiveByte(200, b));
  const double elapsed = MsSince(start);
  // The variable began as 0, so the 6 was written by the call that timed out.
  EXPECT_EQ(b, 6);
  EXPECT_GE(elapsed, 800.0);  // 201 polls of 4 ms
  EXPECT_LT(elapsed, 1000.0);
}

TEST_F(SerialPortTest, ReceiveByteReturnsAsSoonAsAByteIsThere) {
  SerialPort port;
  port.Open(device_);
  std::uint8_t b = 0;

  WriteMaster({0x5A});
  // Gives the byte time to reach the slave, so the receive finds it waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto start = Clock::now();
  EXPECT_TRUE(port.ReceiveByte(200, b));
  EXPECT_EQ(b, 0x5A);
  EXPECT_LT(MsSince(start), 50.0);  // far below the 804 ms wait, with room for a busy machine

  // Sends while the receive is already waiting, to show that arrival ends the wait early.
  std::thread late([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    WriteMaster({0x00});
  });
  start = Clock::now();
  EXPECT_TRUE(port.ReceiveByte(200, b));
  const double elapsed = MsSince(start);
  // Joined before the thread object goes out of scope; destroying a joinable thread would end the
  // program.
  late.join();
  // The variable still held 0x5A, so this shows that a zero byte counts as received data and not
  // as silence.
  EXPECT_EQ(b, 0x00);
  // 10 ms under the sender's delay, because the thread may begin its sleep before the clock is
  // read here.
  EXPECT_GE(elapsed, 90.0);
  EXPECT_LT(elapsed, 300.0);
}

TEST_F(SerialPortTest, DiscardInputDropsOnlyWhatIsAlreadyThere) {
  SerialPort port;
  port.Open(device_);
  WriteMaster({0xFF, 0xFF, 0x01, 0x27, 0x00, 0x80, 0x60, 0x07});
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  port.DiscardInput();
  std::uint8_t b = 0;
  // Six polls of 4 ms, about 24 ms of silence, show that none of the eight bytes survived.
  EXPECT_FALSE(port.ReceiveByte(5, b));
  // A byte sent after the discard must still come through.
  WriteMaster({0x42});
  EXPECT_TRUE(port.ReceiveByte(50, b));
  EXPECT_EQ(b, 0x42);
}

}  // namespace
}  // namespace kestrel::platform
