#include "common/serial/comm_port.h"

#include "common/io/number_format.h"

#include <algorithm>
#include <cstring>
#include <poll.h>

namespace tul {

namespace {

constexpr int kStopWaitMs = 5000;
// A read that keeps failing with an error other than "gone" is retried this often before the device
// is given up, so a broken descriptor cannot make the reader spin.
constexpr int kMaxConsecutiveReadFailures = 100;
// The longest pause while a block gathers bytes; also the most a reply waits before it is handed on.
constexpr int kMaxGatherPauseMs = 10;
constexpr int kMinGatherPauseMs = 2;

} // namespace

CCommPort::CCommPort() = default;

CCommPort::~CCommPort() {
  breakDownCommPort();
}

bool CCommPort::initCommPort(CommPortOwner *owner, const std::string &device, int baud, unsigned modeFlags,
                             uint8_t tag, uint32_t eventMask, bool stopOnIdle, const TimeSource *timeSource) {
  if (open_.load()) {
    return true;
  }
  if (!device_.open(device, baud)) {
    std::lock_guard lock(stateLock_);
    error_ = device_.error();
    return false;
  }
  owner_ = owner;
  devicePath_ = device;
  baud_ = baud;
  modeFlags_ = modeFlags;
  tag_ = tag;
  eventMask_ = eventMask;
  stopOnIdle_ = stopOnIdle;
  timeSource_ = timeSource;
  {
    std::lock_guard lock(stateLock_);
    error_.clear();
    lastModem_.reset();
    modemReported_ = false;
  }
  stop_.reset();
  open_ = true;
  return true;
}

bool CCommPort::startMonitoring() {
  if (monitoring_.load() || !open_.load() || modeFlags_ == 0) {
    return false;
  }
  stop_.reset();
  readerExit_.reset();
  writerExit_.reset();
  monitoring_ = true;
  writer_ = std::thread([this] { writerMain(); });
  setThreadName(writer_, "tul-port-write");
  reader_ = std::thread([this] { readerMain(); });
  setThreadName(reader_, "tul-port-read");
  setThreadPriority(reader_, ThreadPriority::TimeCritical);
  return true;
}

int CCommPort::writerAddNewNode(WriterNode node) {
  if (!open_.load()) {
    return 0;
  }
  {
    std::lock_guard lock(writerLock_);
    if (writerNodes_.size() >= kMaxWriterNodes) {
      return 0;
    }
    writerNodes_.push_back(std::move(node));
  }
  writerWork_.set();
  return 1;
}

void CCommPort::setReadWriteTimeouts(int readMs, int writeMs) {
  readTimeoutMs_ = readMs < 1 ? 1 : readMs;
  writeTimeoutMs_ = writeMs < 1 ? 1 : writeMs;
}

bool CCommPort::captureToFile(const std::string &path, bool on) {
  std::lock_guard lock(captureLock_);
  if (capture_) {
    capture_->commit();
    capture_.reset();
  }
  if (on && !path.empty()) {
    auto file = std::make_unique<TextFileWriter>();
    if (file->open(path, TextFileWriter::Mode::Truncate)) {
      capture_ = std::move(file);
    } else {
      std::lock_guard stateLock(stateLock_);
      error_ = file->error();
    }
  }
  return capture_ != nullptr;
}

bool CCommPort::isCapturing() const {
  std::lock_guard lock(captureLock_);
  return capture_ != nullptr;
}

void CCommPort::stopThreads(int timeoutMs) {
  stop_.set();
  if (reader_.joinable() && !waitFor(readerExit_, timeoutMs) && owner_ != nullptr) {
    owner_->onPortDebugText("Reader Thread didn't exit.\n");
  }
  if (writer_.joinable() && !waitFor(writerExit_, timeoutMs) && owner_ != nullptr) {
    owner_->onPortDebugText("Writer Thread didn't exit.\n");
  }
  // Both threads wait on the stop event in every state, so they do end; joining here keeps them from
  // outliving the objects they use.
  if (reader_.joinable()) {
    reader_.join();
  }
  if (writer_.joinable()) {
    writer_.join();
  }
  monitoring_ = false;
}

bool CCommPort::breakDownCommPort() {
  if (open_.load() || reader_.joinable() || writer_.joinable()) {
    stopThreads(kStopWaitMs);
    device_.close();
    open_ = false;
    {
      std::lock_guard lock(writerLock_);
      writerNodes_.clear();
    }
    std::lock_guard lock(captureLock_);
    if (capture_) {
      capture_->commit();
      capture_.reset();
    }
  }
  return true;
}

BlockPtr CCommPort::takeReceivedBlock() {
  std::lock_guard lock(receiveLock_);
  if (receiveList_.empty()) {
    return nullptr;
  }
  BlockPtr block = std::move(receiveList_.front());
  receiveList_.pop_front();
  return block;
}

void CCommPort::returnFreeBlock(BlockPtr block) {
  if (!block) {
    return;
  }
  block->count = 0;
  {
    std::lock_guard lock(freeLock_);
    freeList_.push_back(std::move(block));
  }
  blockReturned_.set();
}

std::optional<ModemLines> CCommPort::lastModemStatus() const {
  std::lock_guard lock(stateLock_);
  return lastModem_;
}

std::string CCommPort::error() const {
  std::lock_guard lock(stateLock_);
  return error_;
}

BlockPtr CCommPort::takeFreeBlock() {
  for (;;) {
    {
      std::lock_guard lock(freeLock_);
      if (!freeList_.empty()) {
        BlockPtr block = std::move(freeList_.back());
        freeList_.pop_back();
        return block;
      }
    }
    if (blocksAllocated_.load() < kMaxBlocks) {
      ++blocksAllocated_;
      return std::make_unique<ReceivedBlock>();
    }
    // Every block is with the owner: wait for one to come back rather than drop bytes.
    if (waitAny({&stop_, &blockReturned_}, WaitForever) != 1) {
      return nullptr;
    }
  }
}

void CCommPort::reportModemStatus(bool force) {
  const std::optional<ModemLines> now = device_.modemStatus();
  {
    std::lock_guard lock(stateLock_);
    if (!force && modemReported_ && now == lastModem_) {
      return;
    }
    lastModem_ = now;
    modemReported_ = true;
  }
  if (owner_ != nullptr) {
    owner_->onModemStatusChanged(ModemStatusChanged{now});
  }
}

void CCommPort::reportGone(const std::string &reason) {
  {
    std::lock_guard lock(stateLock_);
    error_ = reason;
  }
  if (owner_ != nullptr) {
    owner_->onPortDeviceGone(PortDeviceGone{reason});
  }
}

void CCommPort::handOn(BlockPtr &block) {
  block->timeStamp = timeSource_ != nullptr ? timeSource_->timeStamp() : steadyMicroseconds();
  block->data[block->count] = 0;
  {
    std::lock_guard lock(captureLock_);
    if (capture_ &&
        (!capture_->writeRaw({reinterpret_cast<const char *>(block->data.data()), block->count}) ||
         !capture_->flush())) {
      const std::string why = capture_->error();
      capture_->discard();
      capture_.reset();
      if (owner_ != nullptr) {
        owner_->onPortDebugText(format("Capture stopped: %s\n", why));
      }
    }
  }
  if (eventMask_ != 0 && owner_ != nullptr) {
    uint32_t events = eventMask_ & kCommEventReceivedByte;
    if ((eventMask_ & kCommEventEventChar) != 0 &&
        std::memchr(block->data.data(), '$', block->count) != nullptr) {
      events |= kCommEventEventChar;
    }
    if (events != 0) {
      owner_->onCommEvent(CommEventOccurred{events});
    }
  }
  if ((modeFlags_ & kModeHandToOwner) != 0 && owner_ != nullptr) {
    {
      std::lock_guard lock(receiveLock_);
      receiveList_.push_back(std::move(block));
    }
    owner_->onPortDataReceived(PortDataReceived{tag_});
    block = takeFreeBlock();
  } else {
    block->count = 0; // nobody takes it: the same block is read into again
  }
}

void CCommPort::readerMain() {
  {
    std::lock_guard lock(freeLock_);
    while (freeList_.size() < kMinFreeBlocks && blocksAllocated_.load() < kMaxBlocks) {
      freeList_.push_back(std::make_unique<ReceivedBlock>());
      ++blocksAllocated_;
    }
  }
  BlockPtr block = takeFreeBlock();
  reportModemStatus(true);
  bool gone = false;
  int failures = 0;
  while (block) {
    if (gone) {
      waitFor(stop_, WaitForever);
      break;
    }
    // An empty block waits for the first byte (with the read time-out only when idle time is used to
    // refresh the modem status); a block being gathered only looks whether more has come.
    const int wait = block->count > 0 ? 0 : stopOnIdle_ ? readTimeoutMs_.load() : -1;
    pollfd fds[2] = {{stop_.fd(), POLLIN, 0}, {device_.fd(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, wait);
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      reportGone(format("cannot wait for %s: %s", devicePath_, std::strerror(errno)));
      gone = true;
      continue;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      break;
    }
    if (ready == 0) {
      if (block->count > 0) {
        handOn(block); // the line went quiet: hand on what was gathered
      } else if (stopOnIdle_) {
        reportModemStatus(false);
      }
      continue;
    }
    const bool hangUp = (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    size_t n = 0;
    const SerialDevice::ReadResult result =
        device_.read({block->data.data() + block->count, ReceivedBlock::kCapacity - block->count}, n);
    switch (result) {
    case SerialDevice::ReadResult::Data:
      failures = 0;
      block->count += static_cast<uint32_t>(n);
      if (block->count == ReceivedBlock::kCapacity || !gatherPause(block->count)) {
        handOn(block);
        // The line is streaming: let the next block gather too, instead of waking for its first byte.
        gatherPause(0);
      }
      break;
    case SerialDevice::ReadResult::NothingYet:
      if (hangUp) {
        // Readable by hang-up with nothing to read: the other side is gone, for good.
        reportGone(format("%s was closed or disconnected", devicePath_));
        gone = true;
      }
      break;
    case SerialDevice::ReadResult::Gone:
      reportGone(device_.error());
      gone = true;
      break;
    case SerialDevice::ReadResult::Failed:
      // Clear the error and the receive side, as a line error would be; give up if it persists.
      device_.purge();
      if (++failures >= kMaxConsecutiveReadFailures) {
        reportGone(device_.error());
        gone = true;
      }
      break;
    }
    if (gone && block && block->count > 0) {
      handOn(block); // what arrived before the device went is still delivered
    }
  }
  if (block) {
    returnFreeBlock(std::move(block));
  }
  readerExit_.set();
}

bool CCommPort::gatherPause(uint32_t gathered) {
  // While bytes stream in, reading each small piece as it lands costs a wake-up per piece, and on a
  // virtual machine a wake-up is what the reader's time goes into. Pausing for the time the rest of
  // the block takes at the line rate lets the device gather it: at 921600 baud a block fills in
  // about 11 ms, well inside the few kilobytes a serial driver buffers, so nothing can overflow. When
  // the rest would come in under 2 ms the block is handed on at once rather than waited for; a quiet
  // line is found by the next look (hand-on at once).
  const uint32_t missing = static_cast<uint32_t>(ReceivedBlock::kCapacity) - gathered;
  const int64_t fillMs = baud_ > 0 ? static_cast<int64_t>(missing) * 10 * 1000 / baud_ : 0;
  if (fillMs < kMinGatherPauseMs) {
    return false;
  }
  waitFor(stop_, static_cast<int>(std::min<int64_t>(fillMs, kMaxGatherPauseMs)));
  return true;
}

bool CCommPort::writeAll(std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const long n = device_.write(bytes.subspan(done));
    if (n < 0) {
      return false;
    }
    done += static_cast<size_t>(n);
    if (done < bytes.size()) {
      // The device's output buffer is full: wait until it drains or we are stopped.
      pollfd fds[2] = {{stop_.fd(), POLLIN, 0}, {device_.fd(), POLLOUT, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
        return false;
      }
      if ((fds[0].revents & POLLIN) != 0 || (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        return false;
      }
    }
  }
  return true;
}

void CCommPort::writerMain() {
  for (;;) {
    // Waking at the write time-out would find no work: the writer only waits for work or its stop.
    const int woke = waitAny({&stop_, &writerWork_}, WaitForever);
    if (woke == 0 || woke == WaitFailed) {
      break;
    }
    for (;;) {
      WriterNode node;
      {
        std::lock_guard lock(writerLock_);
        if (writerNodes_.empty()) {
          break;
        }
        node = std::move(writerNodes_.front());
        writerNodes_.pop_front();
      }
      if (stop_.isSet()) {
        break;
      }
      switch (node.type) {
      case WriterNodeType::SingleByte:
        writeAll({&node.singleByte, 1});
        break;
      case WriterNodeType::OwnedBuffer:
        writeAll({node.owned.data(), std::min(node.length, node.owned.size())});
        if (node.notifyOwner && owner_ != nullptr) {
          owner_->onWriterNodeWritten(WriterNodeWritten{});
        }
        break;
      case WriterNodeType::ReachedPoint:
        writerReachedPoint_.set();
        break;
      case WriterNodeType::DropQueued: {
        size_t dropped = 0;
        {
          std::lock_guard lock(writerLock_);
          dropped = writerNodes_.size();
          writerNodes_.clear();
        }
        if (owner_ != nullptr) {
          owner_->onPortDebugText(format("%d packets ignored.\n", dropped));
        }
        writerReachedPoint_.set();
        break;
      }
      case WriterNodeType::SharedBuffer:
        if (node.shared) {
          writeAll({node.shared->data(), std::min(node.length, node.shared->size())});
        }
        break;
      }
    }
  }
  writerExit_.set();
}

} // namespace tul
