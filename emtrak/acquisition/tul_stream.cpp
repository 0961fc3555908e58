/*
 * Connects the serial port, a receive thread and the owner's loop thread for one sensor link. The
 * port's reader thread only signals data_. The receive thread drains the port's blocks into the
 * parser under parseLock_, queues records under recordLock_, then hands each reply to the loop
 * thread once that lock is released. Work for the loop thread goes through postToSelf, which drops
 * it once the stream is destroyed. startStreaming must run after openLink has opened the port, and
 * stopStreaming must join the receive thread before the port or parser is torn down.
 */
#include "emtrak/acquisition/tul_stream.h"

#include "common/io/number_format.h"

namespace tul {

namespace {

constexpr int kCommandTimerId = 1;
constexpr int kStreamingReadTimeoutMs = 10;
constexpr int kStreamingWriteTimeoutMs = 30;

} // namespace

// Receive-thread side of a parsing pass: records go straight onto the record queue, replies are
// collected and handed to the loop thread once the parser's lock is released.
class CTulStream::ReceiveSink final : public StreamSink {
public:
  explicit ReceiveSink(CTulStream &stream) : stream_(stream) {}
  // Runs inside parse() on the receive thread, so each record takes recordLock_ separately from
  // parseLock_, and takeRecords never waits for a whole parsing pass.
  void onRecord(EmDataRecord &&record) override {
    std::lock_guard lock(stream_.recordLock_);
    stream_.records_.push_back(std::move(record));
  }
  // Replies are only collected here; dispatching them now would run owner code while parseLock_ is
  // held.
  void onReply(ParsedReply &&reply) override { replies.push_back(std::move(reply)); }
  std::vector<ParsedReply> replies;

private:
  CTulStream &stream_;
};

CTulStream::CTulStream(MessageLoop &loop)
    : loop_(loop),
      link_(CommandLinkHooks{
                [this](const PacketRef &packet) {
                  WriterNode node;
                  node.type = WriterNodeType::SharedBuffer;
                  node.shared = packet;
                  // The write length is the packet's byte 1 plus two, e.g. a byte 1 of 5 sends 7
                  // bytes.
                  node.length = static_cast<size_t>((*packet)[1]) + 2;
                  return port_.writerAddNewNode(std::move(node));
                },
                [this](uint32_t ms) {
                  // Setting timer kCommandTimerId again replaces the running one, so the link has
                  // at most one command timeout pending.
                  loop_.setTimer(this, kCommandTimerId, static_cast<int>(ms), [this] { link_.onTimeout(); });
                },
                [this] { loop_.killTimer(this, kCommandTimerId); },
                [this] { return port_.isConnected(); },
                [this](std::function<void()> work) { postToSelf(std::move(work)); },
            },
            *this),
      dispatcher_(link_, *this) {
}

CTulStream::~CTulStream() {
  // Joins the receive thread before the port and timer go, so no block or reply is handled by a
  // half-destroyed stream.
  stopStreaming();
  port_.breakDownCommPort();
  loop_.killTimer(this, kCommandTimerId);
}

void CTulStream::postToSelf(std::function<void()> work) {
  // The weak_ptr expires when alive_ is destroyed with the stream, so queued work that outlives it
  // is skipped instead of touching freed members.
  loop_.post([alive = std::weak_ptr<int>(alive_), work = std::move(work)] {
    if (alive.lock()) {
      work();
    }
  });
}

bool CTulStream::openPort() {
  devicePath_ = portMap_.devicePath(portName_);
  return port_.initCommPort(this, devicePath_, baud_, kModeHandToOwner, 0, 0, false, timeSource_);
}

bool CTulStream::openLink(StreamOwner *owner, const PortName &port, int baud, int sensors,
                          const TimeSource *timeSource, const PortMap &portMap) {
  owner_ = owner;
  portName_ = port;
  portMap_ = portMap;
  baud_ = baud;
  sensors_ = sensors;
  timeSource_ = timeSource;
  link_.setExpectedSensors(sensors);
  dispatcher_.clearPresence();
  return openPort();
}

bool CTulStream::startStreaming() {
  if (!port_.isConnected()) {
    return false;
  }
  // A receive thread left from an earlier start is stopped first, so clearing the parser below
  // cannot race with it.
  if (receiver_.joinable()) {
    stop_.set();
    receiver_.join();
  }
  {
    std::lock_guard lock(parseLock_);
    parser_.resetCounters();
    parser_.clearBuffer();
  }
  // stop_ is manual-reset and stays set after a stop; without this reset the new thread would
  // return at once.
  stop_.reset();
  // Drops a data signal left from before, so the new thread wakes only for fresh blocks.
  data_.reset();
  link_.stop();
  port_.setReadWriteTimeouts(kStreamingReadTimeoutMs, kStreamingWriteTimeoutMs);
  const bool monitoring = port_.startMonitoring();
  receiver_ = std::thread([this] { receiveMain(); });
  setThreadName(receiver_, "tul-stream-recv");
  // streaming_ is set even when monitoring fails; the return value reports that failure.
  streaming_ = true;
  return monitoring;
}

void CTulStream::stopStreaming() {
  link_.stop();
  if (streaming_) {
    port_.breakDownCommPort();
    streaming_ = false;
  }
  // Wakes the receive thread from waitAny and also withdraws a reply it is waiting to hand over,
  // so join cannot hang on a busy loop.
  stop_.set();
  if (receiver_.joinable()) {
    receiver_.join();
  }
}

bool CTulStream::captureToFile(const std::string &path, bool on) {
  if (port_.isCapturing() == on) {
    // Already in the wanted state: reports that state without touching the port.
    return on;
  }
  return port_.captureToFile(path, on);
}

bool CTulStream::resetPort(const PortName &port, int baud) {
  showInformation(kInfoPleaseWait, 4000, format("....Resetting %s to %d Baud...", port.display(), baud));
  beep(4100, 50);
  beep(2100, 50);
  link_.stop();
  port_.breakDownCommPort();
  // Lets the loop thread run its queued messages for 100 ms between closing and reopening the
  // port.
  loop_.pumpFor(100);
  portName_ = port;
  baud_ = baud;
  {
    std::lock_guard lock(parseLock_);
    // A frame cut off by the close would never complete, so its bytes are dropped.
    parser_.clearBuffer();
  }
  if (!openPort()) {
    stopStreaming();
    return false;
  }
  // Reopening clears the port's streaming setup; it is restored only when streaming was on.
  if (streaming_ && port_.isConnected()) {
    port_.setReadWriteTimeouts(kStreamingReadTimeoutMs, kStreamingWriteTimeoutMs);
    port_.startMonitoring();
  }
  return port_.isConnected();
}

size_t CTulStream::takeRecords(std::vector<EmDataRecord> &out, size_t max) {
  std::lock_guard lock(recordLock_);
  size_t taken = 0;
  while (taken < max && !records_.empty()) {
    out.push_back(std::move(records_.front()));
    records_.pop_front();
    ++taken;
  }
  return taken;
}

size_t CTulStream::queuedRecords() const {
  std::lock_guard lock(recordLock_);
  return records_.size();
}

int CTulStream::sendShortCommand(uint8_t id, uint8_t length, uint8_t code, uint8_t parameter,
                                 uint8_t spareValue, bool urgent) {
  // Without an owner (openLink not yet called) nothing is sent and 0 is returned.
  return owner_ != nullptr ? link_.sendShortCommand(id, length, code, parameter, spareValue, urgent) : 0;
}

int CTulStream::send(uint8_t id, const PacketRef &packet, bool urgent) {
  return owner_ != nullptr ? link_.send(id, packet, urgent) : 0;
}

bool CTulStream::sendImmediate(uint8_t code, uint32_t timeoutMs) {
  return link_.sendImmediate(code, timeoutMs);
}

void CTulStream::showInformation(int level, int durationMs, std::string text) {
  onInformationMessage(InformationMessage{level, durationMs, std::move(text), 0});
}

StreamCounters CTulStream::counters() const {
  std::lock_guard lock(parseLock_);
  return parser_.counters();
}

void CTulStream::onPortDataReceived(const PortDataReceived &) {
  data_.set();
}

void CTulStream::onPortDeviceGone(const PortDeviceGone &message) {
  postToSelf([this, reason = message.reason] { handleDeviceGone(reason); });
}

// Runs on the loop thread; once stopStreaming has cleared streaming_, later device-gone notices
// return here, so a loss is reported once.
void CTulStream::handleDeviceGone(const std::string &reason) {
  if (!streaming_) {
    return;
  }
  showInformation(kInfoError, 10000, format("Lost the TUL serial port %s: %s", portName_.display(), reason));
  stopStreaming();
  onLinkLost(LinkLost{reason});
}

void CTulStream::receiveMain() {
  ReceiveSink sink(*this);
  for (;;) {
    // Index 0 is stop_, 1 is data_; any other result ends the thread after an error notice.
    const int woke = waitAny({&stop_, &data_}, WaitForever);
    if (woke == 0) {
      return;
    }
    if (woke != 1) {
      postToSelf([this] { showInformation(kInfoDebug, 5000, "ERROR: TUL Streamer\nwaitobject"); });
      return;
    }
    size_t records = 0;
    // Drains every waiting block, since one auto-reset data signal may stand for several blocks.
    while (BlockPtr block = port_.takeReceivedBlock()) {
      bool overflow = false;
      {
        std::lock_guard lock(parseLock_);
        // Bytes that do not fit are dropped whole and not parsed; the parser counts the overflow.
        overflow = !parser_.append(block->bytes());
        if (!overflow) {
          records += parser_.parse(sink);
        }
      }
      // The block goes back to the port outside parseLock_, before the replies are handed over.
      port_.returnFreeBlock(std::move(block));
      if (overflow) {
        postToSelf([this] { showInformation(kInfoError, 1000, "Serial Data Overflow-Packet Lost"); });
      }
      for (ParsedReply &reply : sink.replies) {
        // The reply is matched on the loop thread while we wait; a stop withdraws it.
        if (!loop_.send([this, &reply] { dispatcher_.dispatch(reply); }, &stop_)) {
          return;
        }
      }
      sink.replies.clear();
      if (stop_.isSet()) {
        return;
      }
    }
    // The owner takes every queued record when told, so one notice in the loop's queue is enough.
    // Posting it, instead of waiting for the owner, saves the receive thread a wake-up per pass: at
    // the 921600-baud line rate that is the difference of a few percent of a core.
    if (records > 0 && !recordsNoticePending_.exchange(true)) {
      postToSelf([this] {
        // Cleared before counting, so records queued after this read post a fresh notice.
        recordsNoticePending_ = false;
        onRecordsQueued(RecordsQueued{queuedRecords()});
      });
    }
  }
}

// Each handler below forwards to the owner only when one is set; without one the message is
// dropped.
void CTulStream::onRecordsQueued(const RecordsQueued &m) {
  if (owner_ != nullptr) {
    owner_->onRecordsQueued(m);
  }
}
void CTulStream::onReplyDelivered(const ReplyDelivered &m) {
  if (owner_ != nullptr) {
    owner_->onReplyDelivered(m);
  }
}
void CTulStream::onAuxRecord(const AuxRecordReceived &m) {
  if (owner_ != nullptr) {
    owner_->onAuxRecord(m);
  }
}
void CTulStream::onCommandCompleted(const CommandCompleted &m) {
  if (owner_ != nullptr) {
    owner_->onCommandCompleted(m);
  }
}
void CTulStream::onPowerNotice(const PowerNoticeReceived &m) {
  if (owner_ != nullptr) {
    owner_->onPowerNotice(m);
  }
}
void CTulStream::onInformationMessage(const InformationMessage &m) {
  // Stored even without an owner, so lastInformation() still reports it.
  lastInfo_ = m;
  if (owner_ != nullptr) {
    owner_->onInformationMessage(m);
  }
}
void CTulStream::onStatusText(const StatusTextChanged &m) {
  if (owner_ != nullptr) {
    owner_->onStatusText(m);
  }
}
void CTulStream::onSetupRestartRequested(const SetupRestartRequested &m) {
  if (owner_ != nullptr) {
    owner_->onSetupRestartRequested(m);
  }
}
void CTulStream::onLinkLost(const LinkLost &m) {
  if (owner_ != nullptr) {
    owner_->onLinkLost(m);
  }
}
void CTulStream::beep(int hz, int ms) {
  if (owner_ != nullptr) {
    owner_->beep(hz, ms);
  }
}

} // namespace tul
