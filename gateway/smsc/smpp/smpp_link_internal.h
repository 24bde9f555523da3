// What the files of the SMPP kind share (not part of the interface): the session pieces
// (session/smpp_session.h: the engine's entry points, the connect / log-on / log-off sequence
// of one socket) and SmppLink, the link a transmitter seat owns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base/settings_record.h"
#include "gateway/smsc/frame/connection_seat.h"
#include "gateway/smsc/smpp/session/smpp_session.h"
#include "gateway/smsc/smpp/session/smpp_settings.h"
#include "platform/pondrel/pondrel.h"

struct SmppReceiverControl;
struct SmppReceiveAsyncControl;
class SmppWindow;

// "Debug" or "DebugAsyncSMPP": the link's info lines (connection errors, window waits) are wanted.
bool SmppLinkDebugOn();
// "Info -- SMPP Connection Error <where>" in the debug log, when wanted.
void SmppConnectionError(const char* where);

// The link of one SMPP seat (transmitter, transceiver or receive-only), from the start of its
// branch to its end: settings, role, the socket, the receiver threads, and while it serves
// with a "WindowSize" the submission window. Without a window each submission waits for its
// answer.
//
// Subtle: the seat's link-failure flag is the frame's and the pass's as well as ours. A
// failed submission sets it, and only an enquire_link decides whether the link really is
// down; once that found it down, nothing later clears the flag before the link is closed.
class SmppLink final : public Link {
 public:
  explicit SmppLink(ConnectionSeat& seat);
  ~SmppLink() override;  // closes the link, stops the receiver threads

  // The branch start: settings, role and receiver threads. False when the seat's thread
  // number is beyond both thread counts.
  bool Start();

  void LoadSettings() override;
  bool SettingsNeedReconnect() override;
  LinkLimits Limits() override;
  PassLinkSettings PassSettings() override;
  bool Connect(std::string* failureText) override;
  void Serve() override;
  std::string EndReason() override;
  void Disconnect() override;

  bool NextResubmission(Resubmission* file) override;
  void ServiceBetweenFiles() override;
  MergeResult MergeSegments(Submission& submission) override;
  void ReadyToSubmit() override;
  void ServiceWhilePacing() override;
  SubmitResult Submit(std::unique_ptr<Submission>& submission) override;
  void CheckAfterFile(bool failed) override;
  bool AwaitMoreWork() override;
  bool AwaitsAnswers() const override;
  void EndOfFolder() override;
  void EndOfPass(unsigned sentInPass) override;
  void WaitForWork() override {}  // the end-of-pass yield waits for traffic

  // ---- What the window uses ----
  ConnectionSeat& Seat() { return seat_; }
  const SmppEngine& Engine() const { return engine_; }
  const SmppSettings& Settings() const { return settings_; }
  const SmppSocketLink& Socket() const { return link_; }
  int Version() const { return settings_.interfaceVersion; }
  // The engine's view of the link (socket open, session usable).
  bool LinkUp();
  // True when the yield found the link broken (the seat's flag is set then too).
  bool Yield(int wait);
  // 0 when the SMS centre answered; renews the last exchange then.
  int EnquireLink();
  bool KeepAliveDue() const;
  // More than 1.5 s since the last yield or exchange.
  bool IdleYieldDue() const;
  void NoteExchange();
  // A window's submissions leave several to a segment: the engine holds its sends back (or
  // the socket, TCP_CORK, where the engine cannot) while the pass hands over files the
  // window has room for, and lets them go after a quarter of the window (1 to 16), before
  // any wait for an answer and at the end of each folder. Held longer, a small window would go out as one burst and then stand
  // empty while the SMS centre answers it.
  void HoldSends();
  void CountHeldSend(unsigned window);
  void ReleaseSends();

 private:
  SubmitOutcome SubmitAndWait(Submission& submission);
  // One submit_sm and its answer; withWork runs the seat's work while the answer is awaited.
  int SubmitOnce(const Submission& submission, char* smscMessageId, bool withWork);
  bool WaitOutThrottle();
  void ReportRetryPending(const Submission& submission, const std::string& errorText);
  void StartReceiver();
  void StopReceiver();

  SmppEngine engine_;
  SmppSettings settings_;
  // When settings_ was last compared with the settings files, and on which day (the
  // per-day keys): the check after each pass compares again only when either moved on.
  SettingsRecordStamp settingsStamp_;
  int settingsDay_ = -1;
  SmppTarget target_;
  int bindType_ = kSmppBindTransmitter;
  SmppSocketLink link_;
  int64_t lastExchangeMs_ = 0;
  int64_t lastYieldMs_ = 0;
  // Files handed to the window since its last wait for more work.
  unsigned handedOverSinceWait_ = 0;
  std::shared_ptr<SmppReceiverControl> receiver_;  // shared with the receiver thread
  std::shared_ptr<SmppReceiveAsyncControl> asyncReceive_;  // null: the side is ended
  bool windowMode_ = false;  // chosen at log-on: submissions go through the window
  bool sendsHeld_ = false;   // the engine holds the sends, or the socket is corked
  unsigned heldSends_ = 0;   // submissions sent since it was
  SmppWindow* window_ = nullptr;  // while Serve runs with the window
};
