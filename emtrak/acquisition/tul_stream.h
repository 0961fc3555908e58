// CTulStream owns the sensor link: the serial port (CCommPort), the receive thread that cuts the
// received bytes into frames, the record queue of EM data records, and the command link.
//
// Threads:
//  - the owner's loop thread (the thread that runs `loop`): every public call below, the command
//    link, the reply matching, the command timer, and every StreamOwner handler;
//  - the port's reader and writer threads (CCommPort);
//  - the receive thread: takes the port's blocks, runs the parsing pass, puts records on the record
//    queue and hands replies to the loop thread with a blocking send. It holds no lock the loop thread
//    takes while it waits, and a stop cancels the wait, so stopping never deadlocks on a busy owner.
//
// Callers may rely on:
//  - records are queued in arrival order and announced by RecordsQueued after each parsing pass that
//    made any; takeRecords() may be called at any time from the loop thread;
//  - a vanished device is reported once (information message and LinkLost); the stream has then
//    stopped its threads and closed the port, and openLink() may be called again;
//  - no exception leaves this class; results are flags and counts.
// The loop must outlive the stream (the stream's timer and posted messages live in it); destroying
// the stream stops its threads and drops its pending messages.
#pragma once

#include "common/serial/comm_port.h"
#include "emtrak/acquisition/command_link.h"
#include "emtrak/acquisition/em_record.h"
#include "emtrak/acquisition/reply_dispatcher.h"
#include "emtrak/acquisition/stream_messages.h"
#include "emtrak/acquisition/stream_parser.h"
#include "platform/message_loop.h"
#include "platform/ports.h"
#include "platform/sync.h"

#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace tul {

class CTulStream final : private CommPortOwner, private StreamOwner {
public:
  explicit CTulStream(MessageLoop &loop);
  ~CTulStream() override;
  CTulStream(const CTulStream &) = delete;
  CTulStream &operator=(const CTulStream &) = delete;

  // Stores the settings, expects sensors 1 … sensors to answer commands to all, clears the presence
  // record and opens the port. False when the port cannot be opened (lastError() says why); the
  // caller shows its own message ("Cannot open TUL serial port COM%d at %d BAUD").
  bool openLink(StreamOwner *owner, const PortName &port, int baud, int sensors, const TimeSource *timeSource,
                const PortMap &portMap = {});
  // Clears the counters and the receive buffer, starts the port's threads and the receive thread.
  bool startStreaming();
  // Ends the command in flight, empties the queue, closes the port and stops the receive thread.
  void stopStreaming();
  // Capture of every received byte, unchanged; only acts when the wanted state differs.
  bool captureToFile(const std::string &path, bool on);
  // Closes and reopens the port at a new rate (the command queue is emptied). True when the link is
  // open afterwards.
  bool resetPort(const PortName &port, int baud);

  // Takes up to max records from the record queue (first in, first out); returns how many.
  size_t takeRecords(std::vector<EmDataRecord> &out, size_t max = SIZE_MAX);
  size_t queuedRecords() const;

  // The command link (see CommandLink for the rules).
  int sendShortCommand(uint8_t id, uint8_t length, uint8_t code, uint8_t parameter = 0,
                       uint8_t spareValue = 0, bool urgent = false);
  int send(uint8_t id, const PacketRef &packet, bool urgent = false);
  bool sendImmediate(uint8_t code, uint32_t timeoutMs);
  PacketRef makePacket(uint8_t length) { return link_.makePacket(length); }
  const CommandLink &commandLink() const { return link_; }

  // Shows an information message (stored, and handed to the owner).
  void showInformation(int level, int durationMs, std::string text);
  const InformationMessage &lastInformation() const { return lastInfo_; }

  StreamCounters counters() const;
  bool isOpen() const { return port_.isConnected(); }
  bool isStreaming() const { return streaming_; }
  bool sensorPresent() const { return dispatcher_.sensorPresent(); }
  uint8_t reportedArraySize() const { return dispatcher_.arraySize(); }
  std::string lastError() const { return port_.error(); }
  const std::string &devicePath() const { return devicePath_; }

private:
  // CommPortOwner (reader and writer threads).
  void onPortDataReceived(const PortDataReceived &message) override;
  void onPortDeviceGone(const PortDeviceGone &message) override;

  // StreamOwner: the link's own messages pass through here to the owner of the moment.
  void onRecordsQueued(const RecordsQueued &m) override;
  void onReplyDelivered(const ReplyDelivered &m) override;
  void onAuxRecord(const AuxRecordReceived &m) override;
  void onCommandCompleted(const CommandCompleted &m) override;
  void onPowerNotice(const PowerNoticeReceived &m) override;
  void onInformationMessage(const InformationMessage &m) override;
  void onStatusText(const StatusTextChanged &m) override;
  void onSetupRestartRequested(const SetupRestartRequested &m) override;
  void onLinkLost(const LinkLost &m) override;
  void beep(int hz, int ms) override;

  class ReceiveSink;
  void receiveMain();
  void handleDeviceGone(const std::string &reason);
  bool openPort();
  // Posts work for the loop thread that is dropped if this stream is gone by then.
  void postToSelf(std::function<void()> work);

  MessageLoop &loop_;
  StreamOwner *owner_ = nullptr;
  CCommPort port_;
  PortName portName_;
  PortMap portMap_;
  std::string devicePath_;
  int baud_ = 0;
  int sensors_ = 0;
  const TimeSource *timeSource_ = nullptr;
  bool streaming_ = false;
  InformationMessage lastInfo_;

  CommandLink link_;
  ReplyDispatcher dispatcher_;

  mutable std::mutex parseLock_; // the parser and its counters
  StreamParser parser_;
  mutable std::mutex recordLock_;
  std::deque<EmDataRecord> records_;

  Event stop_{Event::Reset::Manual};
  Event data_{Event::Reset::Auto};
  std::atomic<bool> recordsNoticePending_{false}; // a RecordsQueued notice waits in the loop
  std::thread receiver_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace tul
