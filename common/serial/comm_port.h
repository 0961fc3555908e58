// CCommPort: the serial port of the suite (the sensor link, the PC-attached GPS, the Bluetooth link
// tool). It opens a device, runs a reader thread and a writer thread, hands every received block to
// its owner through a receive list, writes queued nodes in order, and can copy every received byte,
// unchanged, to a capture file.
//
// Threads: the owner's thread opens the port, queues writes and takes blocks; the reader thread
// (time-critical priority where allowed) reads; the writer thread writes. The owner is told about
// received data, modem lines and a vanished device by calls on the reader thread, and about written
// nodes on the writer thread: an owner hands these over (sets an event, posts a message) and returns.
//
// Callers may rely on:
//  - a block is handed on when it is full or the line has gone quiet (a look finds nothing new after a
//    pause of at most 5 ms), so a streaming line gives full blocks and a lone reply waits at most a
//    few milliseconds;
//  - the reader never drops a byte: when the free list is empty it allocates another block, up to
//    kMaxBlocks (64 MiB); at that limit it stops reading until the owner gives blocks back, so the
//    device (or the kernel's buffer) holds the bytes;
//  - every block taken with takeReceivedBlock() must come back through returnFreeBlock();
//  - a vanished device (hang-up, read error EIO, end of input) is reported once through
//    onPortDeviceGone; the reader then only waits to be stopped, it never spins;
//  - breakDownCommPort() stops both threads, closes the device and the capture file, and may be
//    followed by another initCommPort();
//  - nothing here throws; failures are results and error() says what failed.
#pragma once

#include "common/io/text_file.h"
#include "platform/clock.h"
#include "platform/serial_device.h"
#include "platform/sync.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tul {

// One block as the reader received it.
struct ReceivedBlock {
  static constexpr size_t kCapacity = 1023;
  uint32_t count = 0;                        // bytes in data
  uint64_t timeStamp = 0;                    // when the block was handed on (unit of the time source)
  std::array<uint8_t, kCapacity + 1> data{}; // a zero byte follows the data, for text readers
  std::span<const uint8_t> bytes() const { return {data.data(), count}; }
};
using BlockPtr = std::unique_ptr<ReceivedBlock>;

// What a port tells its owner.
struct PortDataReceived {
  uint8_t tag = 0; // the tag byte given at opening
};
struct ModemStatusChanged {
  std::optional<ModemLines> lines; // nullopt: the device has no modem lines (a pseudo-terminal)
};
struct CommEventOccurred {
  uint32_t events = 0; // kCommEventReceivedByte, kCommEventEventChar
};
struct PortDeviceGone {
  std::string reason;
};
struct WriterNodeWritten {};

class CommPortOwner {
public:
  virtual ~CommPortOwner() = default;
  // Reader thread.
  virtual void onPortDataReceived(const PortDataReceived &message) = 0;
  virtual void onModemStatusChanged(const ModemStatusChanged &) {}
  virtual void onCommEvent(const CommEventOccurred &) {}
  virtual void onPortDeviceGone(const PortDeviceGone &) {}
  // Writer thread, after a node of type 2 that asked for it.
  virtual void onWriterNodeWritten(const WriterNodeWritten &) {}
  // Either thread: debug texts ("3 packets ignored.\n").
  virtual void onPortDebugText(const std::string &) {}
};

// Mode flags given at opening.
inline constexpr unsigned kModeHandToOwner = 0x01; // received blocks go to the receive list
inline constexpr unsigned kModeCaptureAll = 0x04;  // received blocks go to the capture file while one is open

// Communication events an owner may wait for (event mask).
inline constexpr uint32_t kCommEventReceivedByte = 0x01;
inline constexpr uint32_t kCommEventEventChar = 0x02; // the event character '$' arrived

enum class WriterNodeType : uint32_t {
  SingleByte = 1,   // write singleByte
  OwnedBuffer = 2,  // write the owned buffer, tell the owner when notifyOwner, then free it
  ReachedPoint = 4, // set the writer-reached-point event
  DropQueued = 5,   // drop every node queued behind this one, then set that event
  SharedBuffer = 6, // write the shared buffer; the caller keeps it
};

struct WriterNode {
  WriterNodeType type = WriterNodeType::SingleByte;
  uint8_t singleByte = 0;
  std::vector<uint8_t> owned;
  std::shared_ptr<const std::vector<uint8_t>> shared;
  size_t length = 0; // bytes of the buffer to write; clamped to the buffer's size
  bool notifyOwner = false;
};

class CCommPort {
public:
  static constexpr size_t kMinFreeBlocks = 5;
  static constexpr size_t kMaxBlocks = 65536;
  static constexpr size_t kMaxWriterNodes = 4096;

  CCommPort();
  ~CCommPort();
  CCommPort(const CCommPort &) = delete;
  CCommPort &operator=(const CCommPort &) = delete;

  // Opens the device. Succeeds at once when the port is already open. owner may be null: received
  // blocks are then discarded. timeSource may be null: blocks are stamped in steady microseconds.
  bool initCommPort(CommPortOwner *owner, const std::string &device, int baud, unsigned modeFlags,
                    uint8_t tag, uint32_t eventMask, bool stopOnIdle, const TimeSource *timeSource);
  // Starts the writer and the reader. Refused when monitoring runs, the port is closed or the mode
  // flags are 0.
  bool startMonitoring();
  // Queues a node at the tail. 1 when queued; 0 when the port is closed or the queue is full.
  int writerAddNewNode(WriterNode node);
  // Read time-out: how often an idle reader refreshes the modem status when opened with stop on idle;
  // write time-out: kept for callers, the writer waits for work without one.
  void setReadWriteTimeouts(int readMs, int writeMs);
  // Opens (on) or closes (off) the capture file; returns the new state (true = capturing). A
  // capture file that cannot be written is closed and reported through the owner's debug text.
  bool captureToFile(const std::string &path, bool on);
  bool isCapturing() const;
  // Stops the threads (at most 5000 ms each), closes the device and the capture file. Always true.
  bool breakDownCommPort();
  bool isConnected() const { return open_.load(); }
  bool isMonitoring() const { return monitoring_.load(); }

  BlockPtr takeReceivedBlock();
  void returnFreeBlock(BlockPtr block);
  size_t blocksAllocated() const { return blocksAllocated_.load(); }

  // Set by writer nodes of types 4 and 5 (auto reset).
  Event &writerReachedPoint() { return writerReachedPoint_; }
  std::optional<ModemLines> lastModemStatus() const;
  std::string error() const;
  const std::string &devicePath() const { return devicePath_; }

private:
  void readerMain();
  void writerMain();
  void handOn(BlockPtr &block);
  // Waits while more of the block is on its way; false when the block should be handed on now.
  bool gatherPause(uint32_t gathered);
  BlockPtr takeFreeBlock();
  void reportModemStatus(bool force);
  void reportGone(const std::string &reason);
  bool writeAll(std::span<const uint8_t> bytes);
  void stopThreads(int timeoutMs);

  CommPortOwner *owner_ = nullptr;
  const TimeSource *timeSource_ = nullptr;
  SerialDevice device_;
  std::string devicePath_;
  int baud_ = 0;
  unsigned modeFlags_ = 0;
  uint8_t tag_ = 0;
  uint32_t eventMask_ = 0;
  bool stopOnIdle_ = false;
  std::atomic<int> readTimeoutMs_{100};
  std::atomic<int> writeTimeoutMs_{1000};
  std::atomic<bool> open_{false};
  std::atomic<bool> monitoring_{false};

  mutable std::mutex receiveLock_;
  std::deque<BlockPtr> receiveList_;
  mutable std::mutex freeLock_;
  std::vector<BlockPtr> freeList_;
  std::atomic<size_t> blocksAllocated_{0};

  mutable std::mutex writerLock_;
  std::list<WriterNode> writerNodes_;

  mutable std::mutex captureLock_;
  std::unique_ptr<TextFileWriter> capture_;

  mutable std::mutex stateLock_;
  std::optional<ModemLines> lastModem_;
  bool modemReported_ = false;
  std::string error_;

  Event stop_{Event::Reset::Manual};
  Event writerWork_{Event::Reset::Auto};
  Event writerReachedPoint_{Event::Reset::Auto};
  Event readerExit_{Event::Reset::Manual};
  Event writerExit_{Event::Reset::Manual};
  Event blockReturned_{Event::Reset::Auto};
  std::thread reader_;
  std::thread writer_;
};

} // namespace tul
