/*
 * Opens and drives serial devices as raw, non-blocking, exclusive 8N1 ports. speedConstant maps a
 * supported rate to its termios constant and gives B0 for anything else, which isSupportedBaudRate
 * and makeRawTerminal use as the rejection test. SerialDevice::open checks the rate, opens the
 * node, then requires a terminal, takes a non-blocking flock and TIOCEXCL, sets raw mode and
 * purges the queues; each failure closes the descriptor and records a message in error_. read()
 * and write() sort system errors into data, nothing yet, gone and failed, and close() drops the
 * exclusive claim and the lock before closing.
 */
#include "platform/serial_device.h"

#include "common/io/number_format.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace tul {

namespace {

// Must list the same rates as the switch in speedConstant; supportedBaudRates hands out this
// table.
constexpr std::array<int, 10> kBaudRates = {9600,   19200,  38400,  57600,  115200,
                                            230400, 460800, 500000, 576000, 921600};

speed_t speedConstant(int baud) {
  switch (baud) {
  case 9600:
    return B9600;
  case 19200:
    return B19200;
  case 38400:
    return B38400;
  case 57600:
    return B57600;
  case 115200:
    return B115200;
  case 230400:
    return B230400;
  case 460800:
    return B460800;
  case 500000:
    return B500000;
  case 576000:
    return B576000;
  case 921600:
    return B921600;
  default:
    // B0 marks an unsupported rate. Example: 14400 lands here, so isSupportedBaudRate(14400) is
    // false and open() fails with "unsupported baud rate 14400 for" and the path.
    return B0;
  }
}

std::string systemError(const char *what, const std::string &path, int error) {
  return format("%s %s: %s", what, path, std::strerror(error));
}

} // namespace

std::span<const int> supportedBaudRates() {
  return kBaudRates;
}

bool isSupportedBaudRate(int baud) {
  return speedConstant(baud) != B0;
}

bool makeRawTerminal(int fd, int baud, std::string *error) {
  const speed_t speed = speedConstant(baud);
  if (speed == B0) {
    if (error != nullptr) {
      *error = format("unsupported baud rate %d", baud);
    }
    return false;
  }
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) {
    if (error != nullptr) {
      *error = format("not a terminal: %s", std::strerror(errno));
    }
    return false;
  }
  ::cfmakeraw(&tio);
  // On top of cfmakeraw, this gives 8 data bits, 1 stop bit, no parity, no RTS/CTS, modem control
  // lines ignored and the receiver enabled.
  tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
  // VMIN 0 and VTIME 0 make a read return at once with whatever is there, matching the
  // non-blocking descriptor.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  ::cfsetispeed(&tio, speed);
  ::cfsetospeed(&tio, speed);
  // TCSANOW applies the settings immediately, without waiting for queued output to drain.
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
    if (error != nullptr) {
      *error = format("cannot set line settings: %s", std::strerror(errno));
    }
    return false;
  }
  return true;
}

SerialDevice::~SerialDevice() {
  close();
}

bool SerialDevice::open(const std::string &path, int baud) {
  close();
  error_.clear();
  if (!isSupportedBaudRate(baud)) {
    error_ = format("unsupported baud rate %d for %s", baud, path);
    return false;
  }
  // O_NOCTTY: a port is never our controlling terminal. O_NONBLOCK: opening does not wait for a
  // carrier, and reads and writes never block (readers poll).
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error_ = systemError("cannot open", path, errno);
    return false;
  }
  if (!::isatty(fd)) {
    error_ = format("%s is not a serial device", path);
    ::close(fd);
    return false;
  }
  // The advisory lock also holds between processes of the same user and for root, where TIOCEXCL
  // alone would let a second open through.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // flock with LOCK_NB fails at once when another descriptor holds the lock, so a busy port is
    // reported instead of waited on.
    error_ = format("%s is in use by another program", path);
    ::close(fd);
    return false;
  }
  // ENOTTY and EINVAL are tolerated so devices that refuse TIOCEXCL still open, relying on the
  // flock alone.
  if (::ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY && errno != EINVAL) {
    error_ = systemError("cannot claim", path, errno);
    ::close(fd);
    return false;
  }
  std::string why;
  if (!makeRawTerminal(fd, baud, &why)) {
    error_ = format("%s: %s", path, why);
    ::close(fd);
    return false;
  }
  fd_ = fd;
  path_ = path;
  // Drops bytes queued from before this open, so the first read sees only new input.
  purge();
  return true;
}

// The exclusive claim and the lock are released before the descriptor is closed; on a closed
// device this does nothing.
void SerialDevice::close() {
  if (fd_ >= 0) {
    ::ioctl(fd_, TIOCNXCL);
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
  }
}

bool SerialDevice::setBaud(int baud) {
  if (fd_ < 0) {
    return false;
  }
  std::string why;
  // An unsupported rate fails before any setting is touched; the device stays open either way.
  if (!makeRawTerminal(fd_, baud, &why)) {
    error_ = format("%s: %s", path_, why);
    return false;
  }
  return true;
}

void SerialDevice::purge() {
  if (fd_ >= 0) {
    ::tcflush(fd_, TCIOFLUSH);
  }
}

std::optional<ModemLines> SerialDevice::modemStatus() const {
  int bits = 0;
  if (fd_ < 0 || ::ioctl(fd_, TIOCMGET, &bits) != 0) {
    return std::nullopt; // ENOTTY/EINVAL on pseudo-terminals and some adapters: no modem lines
  }
  ModemLines lines;
  lines.cts = (bits & TIOCM_CTS) != 0;
  lines.dsr = (bits & TIOCM_DSR) != 0;
  lines.ring = (bits & TIOCM_RNG) != 0;
  lines.carrier = (bits & TIOCM_CAR) != 0;
  // raw keeps every bit TIOCMGET returned, including lines without a named field.
  lines.raw = static_cast<uint32_t>(bits);
  return lines;
}

// At most one read reaches the device per call; EINTR is the only case retried.
SerialDevice::ReadResult SerialDevice::read(std::span<uint8_t> out, size_t &n) {
  n = 0;
  if (fd_ < 0) {
    return ReadResult::Failed;
  }
  for (;;) {
    const ssize_t got = ::read(fd_, out.data(), out.size());
    if (got > 0) {
      n = static_cast<size_t>(got);
      return ReadResult::Data;
    }
    if (got == 0) {
      // The descriptor is non-blocking, so "nothing yet" is EAGAIN; 0 is the end of input that a
      // device whose other side has closed returns for ever.
      error_ = format("device gone: %s was closed or disconnected", path_);
      return ReadResult::Gone;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return ReadResult::NothingYet;
    }
    // These are the errors a vanished adapter or a closed master gives, so they count as Gone
    // rather than Failed.
    if (errno == EIO || errno == ENXIO || errno == ENODEV) {
      error_ = systemError("device gone:", path_, errno);
      return ReadResult::Gone;
    }
    error_ = systemError("read error on", path_, errno);
    return ReadResult::Failed;
  }
}

long SerialDevice::write(std::span<const uint8_t> bytes) {
  if (fd_ < 0) {
    return -1;
  }
  for (;;) {
    const ssize_t put = ::write(fd_, bytes.data(), bytes.size());
    // A short count is normal and the caller resends the rest.
    if (put >= 0) {
      return static_cast<long>(put);
    }
    if (errno == EINTR) {
      continue;
    }
    // 0 means the output queue cannot take more right now, not an error.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return 0;
    }
    // EIO and ENXIO are worded as the device gone; either way the result is -1 and error() says
    // which.
    error_ = systemError(errno == EIO || errno == ENXIO ? "device gone:" : "write error on", path_, errno);
    return -1;
  }
}

} // namespace tul
