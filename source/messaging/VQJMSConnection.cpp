/*
 * Implements a JMS-style connection and its sessions over one STOMP client. The connection builds
 * the client, sends each MESSAGE the client delivers to a router, and sends each client error to
 * HandleException. With failover enabled, a TVQFailover calls back through Interrupted, Restore,
 * Resumed and GaveUp. Sessions sit in a thread list and follow the connection's Start and Stop.
 * UpdateReceiving keeps the adapter receiving only while some started session has a consumer with
 * a listener. A session begins, ends and restores transactions, subscribes and detaches consumers,
 * and acknowledges messages. When SyncCommands is set, Command makes each broker command
 * confirmed.
 */
#include <vqstomp/VQJMSConnection.h>

#include <array>

#include <vqstomp/VQJMSBytesMessage.h>
#include <vqstomp/VQJMSTextMessage.h>
#include <vqstomp/VQMessageConsumer.h>
#include <vqstomp/VQMessageProducer.h>
#include <vqstomp/VQQueue.h>
#include <vqstomp/VQTopic.h>

#include "messaging/VQFailover.h"
#include "messaging/VQMessageRouter.h"
#include "messaging/VQTransactionContext.h"
#include "support/VQThreadList.h"
#include "support/VQUnicode.h"
#include "transport/VQCommInterfaces.h"

namespace vq {

// Connection

namespace {

// TLS is switched on only when Enabled. Otherwise the client keeps the adapter its own constructor
// chose.
std::unique_ptr<TVQJMSClient> MakeClient(const std::string& Username, const std::string& Password,
                                         const std::string& Host, int32_t Port, const TVQTLSOptions& TLS) {
  auto Client = std::make_unique<TVQJMSClient>();
  if (TLS.Enabled) Client->UseTLS(TLS);
  Client->SetUsername(Username);
  Client->SetPassword(Password);
  Client->SetHost(Host);
  Client->SetPort(Port);
  return Client;
}

}  // namespace

// No TLS (default options have Enabled off) and no failover. Timeouts and heart-beats stay at the
// client's defaults.
std::shared_ptr<TVQJMSConnection> TVQJMSConnection::CreateConnection(const std::string& Username,
                                                                     const std::string& Password,
                                                                     const std::string& Host, int32_t Port) {
  return std::make_shared<TVQJMSConnection>(MakeClient(Username, Password, Host, Port, {}));
}

std::shared_ptr<TVQJMSConnection> TVQJMSConnection::CreateConnection(const TVQConnectionOptions& Options) {
  // For example, Brokers {a, b} with Reconnect off raises EVQCommError: the client alone would
  // only ever reach a.
  if (Options.Brokers.size() > 1 && !Options.Reconnect.Enabled)
    throw EVQCommError("Several brokers are listed, but only failover (Reconnect.Enabled) moves between them");
  // The client starts at First. With an empty list that is Host and Port of the options, otherwise
  // the first broker listed.
  const TVQBrokerAddress First =
      Options.Brokers.empty() ? TVQBrokerAddress{Options.Host, Options.Port} : Options.Brokers.front();
  auto Connection = std::make_shared<TVQJMSConnection>(
      MakeClient(Options.Username, Options.Password, First.Host, First.Port, Options.TLS));
  // These go to the client's comm adapter. MakeClient has already swapped in the TLS adapter where
  // needed, so they reach the one in use.
  Connection->SetConnectTimeout(Options.ConnectTimeout);
  Connection->SetWriteTimeout(Options.WriteTimeout);
  Connection->SetMaxFrameSize(Options.MaxFrameSize);
  TVQJMSClient& Client = Connection->GetClient();
  Client.SetAcceptVersion(Options.AcceptVersion);
  Client.SetVirtualHost(Options.VirtualHost);
  Client.SetHeartBeat(TimeoutMilliseconds(Options.HeartBeatSend), TimeoutMilliseconds(Options.HeartBeatReceive));
  Client.SetReceiptTimeout(TimeoutMilliseconds(Options.ReceiptTimeout));
  Connection->SetSyncSend(Options.SyncSend);
  Connection->SetSyncCommands(Options.SyncCommands);
  // An empty broker list still gets failover over a one-entry list holding First, so a single Host
  // and Port can be reconnected.
  if (Options.Reconnect.Enabled)
    Connection->EnableFailover(Options.Brokers.empty() ? std::vector<TVQBrokerAddress>{First} : Options.Brokers,
                               Options.Reconnect);
  return Connection;
}

// The callbacks capture this, so the client must not outlive the connection; the destructor resets
// the client before the members go.
TVQJMSConnection::TVQJMSConnection(std::unique_ptr<TVQJMSClient> Client)
    : FClient(std::move(Client)),
      FRouter(std::make_unique<TVQMessageRouter>(*FClient)),
      FSessions(std::make_unique<TThreadList<std::shared_ptr<TVQJMSSession>>>()) {
  FClient->SetOnMessage([this](TVQJMSClient&, const std::shared_ptr<TVQJMSMessage>& Message) { FRouter->Route(Message); });
  FClient->SetOnException([this](TVQStompCustomClient&, const Exception& Error) { HandleException(Error); });
}

// Reconnection ends first, then the client: its read thread may still be delivering to
// the sessions.
TVQJMSConnection::~TVQJMSConnection() {
  FFailover.reset();
  FClient.reset();
}

// Raises EIllegalStateException when called after Start or Close, or a second time. FResumeTimeout
// is what AwaitLink later waits. The four steps handed over are this class's Interrupted, Restore,
// Resumed and GaveUp.
void TVQJMSConnection::EnableFailover(std::vector<TVQBrokerAddress> Brokers, TVQReconnectOptions Options) {
  if (FStarted || FClosed || FFailover) throw EIllegalStateException("Failover is enabled once, before Start");
  FResumeTimeout = TimeoutMilliseconds(Options.ResumeTimeout);
  FResendUnconfirmed = Options.ResendUnconfirmed;
  FFailover = std::make_unique<TVQFailover>(
      *FClient, std::move(Brokers), std::move(Options),
      TVQFailoverSteps{[this](const Exception& Cause) { Interrupted(Cause); }, [this] { Restore(); },
                       [this](const std::string& Broker) { Resumed(Broker); },
                       [this](const Exception& Cause) { GaveUp(Cause); }});
}

void TVQJMSConnection::SetTransportListener(std::shared_ptr<ITransportListener> Listener) {
  std::lock_guard Guard(FLock);
  FTransportListener = std::move(Listener);
}

// Returns a copy under FLock. The caller can then call the listener outside the lock, even if
// another thread replaces it meanwhile.
std::shared_ptr<ITransportListener> TVQJMSConnection::GetTransportListener() const {
  std::lock_guard Guard(FLock);
  return FTransportListener;
}

std::string TVQJMSConnection::GetBroker() const {
  return FFailover ? FFailover->CurrentBroker() : TVQBrokerAddress{FClient->GetHost(), FClient->GetPort()}.Text();
}

// Returns at once without failover or with the link up; otherwise it waits up to FResumeTimeout.
// When reconnection has ended, the client's own check gets the first chance to raise. If it raises
// nothing, EVQStompConnectionLostError reports the wait.
void TVQJMSConnection::AwaitLink() const {
  if (!FFailover || FFailover->IsUp() || FFailover->AwaitUp(FResumeTimeout)) return;
  if (FFailover->HasEnded())
    FClient->CheckConnected("(reconnection gave up)");
  throw EVQStompConnectionLostError("The connection to the broker was lost and was not made again within " +
                                    std::to_string(FResumeTimeout) + " ms");
}

// A transaction open now is gone with the connection.
void TVQJMSConnection::Interrupted(const Exception& Cause) {
  // Each session records whether its transaction was open. The router is woken, then the transport
  // listener is told. A listener's std::exception is only logged.
  for (const auto& Session : FSessions->Snapshot()) Session->Interrupted();
  FRouter->Wake();
  if (const auto Listener = GetTransportListener()) Notify("Transport listener", [&] { Listener->OnInterrupted(Cause); });
}

// Messages held for acknowledgement came on the lost connection: the broker sends them again.
void TVQJMSConnection::Restore() {
  // Unacknowledged messages are forgotten before the sessions subscribe again. That way, what the
  // new subscriptions deliver is not among those dropped.
  FRouter->ForgetUnacknowledged();
  for (const auto& Session : FSessions->Snapshot()) Session->Restore();
}

void TVQJMSConnection::Resumed(const std::string& Broker) {
  // The new connection gets a read thread again if any started session has a listener.
  UpdateReceiving();
  if (const auto Listener = GetTransportListener()) Notify("Transport listener", [&] { Listener->OnResumed(Broker); });
}

// The failover has stopped trying. Woken waiters can see the end, and the cause goes to the
// exception listener, or to the log without one.
void TVQJMSConnection::GaveUp(const Exception& Cause) {
  FRouter->Wake();
  Report(Cause);
}

// Only std::exception is caught, and it is logged as "<Who> failed: <what>". Anything else thrown
// by Call propagates.
template <typename TCall>
void TVQJMSConnection::Notify(const char* Who, TCall&& Call) {
  try {
    Call();
  } catch (const std::exception& Failure) {
    FClient->GetLogger()->Error(Utf8ToUtf16(std::string(Who) + " failed: " + Failure.what()));
  }
}

void TVQJMSConnection::SetConnectTimeout(int32_t Milliseconds) { FClient->GetCommAdapter()->SetConnectTimeout(Milliseconds); }

void TVQJMSConnection::SetWriteTimeout(int32_t Milliseconds) { FClient->GetCommAdapter()->SetWriteTimeout(Milliseconds); }

std::string TVQJMSConnection::GetClientID() const {
  std::lock_guard Guard(FLock);
  return FClientID;
}

void TVQJMSConnection::SetClientID(const std::string& Value) {
  std::lock_guard Guard(FLock);
  FClientID = Value;
}

void TVQJMSConnection::SetExceptionListener(std::shared_ptr<IExceptionListener> Listener) {
  std::lock_guard Guard(FLock);
  FExceptionListener = std::move(Listener);
}

std::shared_ptr<IExceptionListener> TVQJMSConnection::GetExceptionListener() const {
  std::lock_guard Guard(FLock);
  return FExceptionListener;
}

// Waiting Receive calls learn of a loss before the listener does; under failover the
// loss is the failover's.
void TVQJMSConnection::HandleException(const Exception& Error) {
  // While failover runs and Close has not happened, a lost connection goes to the failover and is
  // not reported here. Otherwise the router is woken before Report.
  if (FClient->IsConnectionLost()) {
    if (FFailover && !FClosed) return FFailover->Interrupt(Error);
    FRouter->Wake();
  }
  Report(Error);
}

void TVQJMSConnection::Report(const Exception& Error) {
  const auto Listener = GetExceptionListener();
  if (!Listener) {
    // With no listener, the error is logged, never dropped.
    FClient->GetLogger()->Error(u"TVQJMSConnection: " + Utf8ToUtf16(Error.what()));
    return;
  }
  Notify("Exception listener", [&] { Listener->OnException(Error); });
}

// Connects only when there is no adapter or it is not connected; with failover, ConnectFirst does
// it instead of the client. FStarted is set before the sessions start, so a session created
// meanwhile also starts in CreateSession.
void TVQJMSConnection::Start() {
  if (FClosed) throw Exception("Connection is closed");
  if (IStompCommAdapter* Adapter = FClient->GetCommAdapter(); Adapter == nullptr || !Adapter->Connected())
    FFailover ? FFailover->ConnectFirst() : FClient->Connect();
  FStarted = true;
  for (const auto& Session : FSessions->Snapshot()) Session->Start();
}

void TVQJMSConnection::Stop() {
  // Calling Stop twice, or before Start, does nothing.
  if (!FStarted) return;
  FStarted = false;
  for (const auto& Session : FSessions->Snapshot()) Session->Stop();
}

// The failover is stopped first, so it cannot reconnect while the client disconnects. FClosed is
// set only once Disconnect returns or its fallback ran. A Close that raised can be tried again.
void TVQJMSConnection::Close() {
  if (FClosed) return;
  if (FFailover) FFailover->Stop();
  Stop();
  try {
    FClient->Disconnect();
  } catch (const EVQStompClientAlreadyDisconnectedError&) {
    // Between two attempts of a reconnection: only the socket is left.
    if (!FFailover || FClient->GetConnectionNumber() == 0) throw;
    FClient->GetCommAdapter()->Disconnect();
  }
  FClosed = true;
  FRouter->Wake();
}

std::shared_ptr<ISession> TVQJMSConnection::CreateSession(bool Transacted, uint8_t AcknowledgeMode) {
  if (FClosed) throw EIllegalStateException("The connection is closed");
  // The session holds only a weak reference, so it never keeps the connection alive. It is started
  // before being listed, if the connection already runs.
  auto Session = std::make_shared<TVQJMSSession>(weak_from_this(), Transacted, AcknowledgeMode);
  if (FStarted) Session->Start();
  FSessions->Add(Session);
  return Session;
}

void TVQJMSConnection::RemoveSession(const TVQJMSSession& Session) {
  // Matched by address, so a session not in the list removes nothing.
  FSessions->RemoveIf([&](const auto& Listed) { return Listed.get() == &Session; });
}

void TVQJMSConnection::UpdateReceiving() {
  // FReceivingLock serialises callers from several threads. Otherwise two callers could start and
  // stop the adapter in crossed order.
  std::lock_guard Guard(FReceivingLock);
  bool Wanted = false;
  // For example, one started session with a consumer that has a listener gives Wanted true, and
  // the adapter starts receiving if it is not already. When Wanted matches the adapter's state,
  // nothing changes.
  for (const auto& Session : FSessions->Snapshot()) Wanted = Wanted || (Session->IsStarted() && Session->HasListener());
  if (IStompCommAdapter* Adapter = FClient->GetCommAdapter(); Adapter && Wanted != Adapter->IsReceiving())
    Wanted ? Adapter->StartReceiving() : Adapter->StopReceiving();
  FRouter->Wake();
}

// Queue is tried before topic. Any other destination, or nullptr, gives nullopt.
std::optional<std::string> FindDestinationName(const IDestination* Destination) {
  if (const auto* Queue = dynamic_cast<const IQueue*>(Destination)) return Queue->GetQueueName();
  if (const auto* Topic = dynamic_cast<const ITopic*>(Destination)) return Topic->GetTopicName();
  return std::nullopt;
}

std::string DestinationName(const std::shared_ptr<IDestination>& Destination) {
  auto Name = FindDestinationName(Destination.get());
  if (!Name)
    throw EInvalidDestinationException(
        "Unsupported destination: use a queue or topic made by the session's CreateQueue or CreateTopic");
  return std::move(*Name);
}

// Session

TVQJMSSession::TVQJMSSession(std::weak_ptr<TVQJMSConnection> Connection, bool Transacted, uint8_t AcknowledgeMode)
    : FTransacted(Transacted || AcknowledgeMode == AckModeTransacted),
      FAcknowledgeMode(AcknowledgeMode),
      FConnection(std::move(Connection)),
      FTransactionContext(std::make_unique<TVQTransactionContext>()),
      FConsumers(std::make_unique<TThreadList<std::shared_ptr<TVQMessageConsumer>>>()) {}

TVQJMSSession::~TVQJMSSession() = default;

// Every session call that needs the connection comes here and raises once the connection has been
// released.
std::shared_ptr<TVQJMSConnection> TVQJMSSession::Connection() const {
  auto Connection = FConnection.lock();
  if (!Connection) throw EIllegalStateException("The connection of this session has been released");
  return Connection;
}

const std::string& TVQJMSSession::GetTransactionID() const { return FTransactionContext->TransactionID; }

void TVQJMSSession::CheckStarted() const {
  // A closed session is reported as closed before it is checked for being started.
  if (FClosed) throw EIllegalStateException("The session is closed");
  if (!FStarted) throw EIllegalStateException("EIllegalStateException");
}

bool TVQJMSSession::HasListener() const {
  for (const auto& Consumer : FConsumers->Snapshot())
    if (Consumer->GetMessageListener()) return true;
  return false;
}

void TVQJMSSession::Start() {
  // A closed session never starts again. FStarted must be set first: BeginIfTransacted calls
  // CheckStarted.
  if (FClosed) return;
  FStarted = true;
  Connection()->UpdateReceiving();
  BeginIfTransacted();
}

void TVQJMSSession::Stop() {
  FStarted = false;
  // Uses lock rather than Connection(), so stopping a session whose connection is gone raises
  // nothing.
  if (const auto Owner = FConnection.lock()) Owner->UpdateReceiving();
}

// A transaction stays open while the session is stopped: starting again begins none.
void TVQJMSSession::BeginIfTransacted() {
  CheckStarted();
  if (!GetTransacted()) return;
  std::lock_guard Guard(FRestoreLock);
  BeginLocked();
}

// No-op while a transaction is open. FTransactionOpen is set only after BEGIN was sent, so a
// failed BEGIN is sent again on the next call.
void TVQJMSSession::BeginLocked() {
  if (FTransactionOpen) return;
  Connection()->GetClient().BeginTrans(GetTransactionID(), "");
  FTransactionOpen = true;
}

// Read on the next Commit or Rollback: a transaction open at the loss was dropped by the broker.
void TVQJMSSession::Interrupted() { FTransactionLost = FTransactionOpen.load(); }

// What the broker forgot with the connection. A stopped session's transaction begins
// again too: it was open.
void TVQJMSSession::Restore() {
  // Each consumer not yet closed is subscribed again. FTransactionOpen is cleared so BeginLocked
  // really sends BEGIN on the new connection. A session that is neither started nor had a
  // transaction begins none.
  if (FClosed) return;
  const auto Owner = Connection();
  std::lock_guard Guard(FRestoreLock);
  for (const auto& Consumer : FConsumers->Snapshot())
    if (!Consumer->IsClosed()) Subscribe(*Owner, *Consumer);
  if (!GetTransacted() || !(FTransactionOpen || FStarted)) return;
  FTransactionOpen = false;
  BeginLocked();
}

void TVQJMSSession::Subscribe(TVQJMSConnection& Owner, const TVQMessageConsumer& Consumer) {
  const std::string Name = DestinationName(Consumer.GetDestination());
  Command(Owner, [&](std::string_view Receipt) {
    Owner.GetClient().Subscribe(Name, SubscriptionAck(), Consumer.GetConsumerID().ConsumerID, Receipt);
  });
}

template <typename TWrite>
void TVQJMSSession::Command(TVQJMSConnection& Owner, TWrite&& Write) {
  // With SyncCommands, Client.Confirmed is given Write and supplies the receipt. Otherwise Write
  // gets an empty Receipt.
  if (Owner.GetSyncCommands())
    Owner.GetClient().Confirmed(Write);
  else
    Write(std::string_view());
}

void TVQJMSSession::Commit() { EndTransaction(true); }

void TVQJMSSession::Rollback() { EndTransaction(false); }

// FRestoreLock keeps Restore from beginning a transaction in between. A Commit after a loss sends
// ABORT instead of COMMIT, begins the next transaction, then raises
// ETransactionRolledBackException. For example, Commit with Lost true gives ABORT, BEGIN, then the
// exception. A Rollback after a loss raises nothing.
void TVQJMSSession::EndTransaction(bool Commit) {
  CheckStarted();
  if (!GetTransacted())
    throw EIllegalStateException(std::string(Commit ? "Commit" : "Rollback") +
                                 " needs a transacted session: create it with CreateSession(true, ...)");
  const auto Owner = Connection();
  Owner->AwaitLink();
  TVQJMSClient& Client = Owner->GetClient();
  std::lock_guard Guard(FRestoreLock);
  const bool Lost = FTransactionLost;
  // Cleared before the command, so a failed COMMIT or ABORT leaves no transaction counted as open.
  FTransactionOpen = false;
  Command(*Owner, [&](std::string_view Receipt) {
    Commit && !Lost ? Client.CommitTrans(GetTransactionID(), Receipt) : Client.AbortTrans(GetTransactionID(), Receipt);
  });
  FTransactionLost = false;
  try {
    BeginLocked();
  } catch (const EVQStompClientNotConnectedError&) {
    // The reconnection begins the next transaction.
    if (!Owner->HasFailover()) throw;
  }
  if (Commit && Lost)
    throw ETransactionRolledBackException(
        "The transaction was rolled back: the connection to the broker was lost while it was open. Nothing of it "
        "was committed; a new transaction has begun");
}

void TVQJMSSession::Close() {
  // Only the first Close acts. Leave runs whether or not the broker could be told, and any error
  // from telling it is rethrown afterwards.
  if (FClosed.exchange(true)) return;
  const auto Owner = FConnection.lock();
  try {
    if (Owner) TellBrokerOfClose(Owner->GetClient());
  } catch (...) {
    Leave(Owner.get());
    throw;
  }
  Leave(Owner.get());
}

// The open transaction ends without a new one; every consumer is unsubscribed.
void TVQJMSSession::TellBrokerOfClose(TVQJMSClient& Client) {
  // When not connected, no frames are sent. MarkClosed is true only for the first caller, so a
  // consumer closed already is not unsubscribed again.
  if (!Client.IsConnected()) return;
  if (FTransactionOpen.exchange(false)) Client.AbortTrans(GetTransactionID(), "");
  for (const auto& Consumer : FConsumers->Snapshot())
    if (Consumer->MarkClosed()) Client.UnsubscribeID(Consumer->GetConsumerID().ConsumerID, "");
}

// What Close does whether or not the broker could be told.
void TVQJMSSession::Leave(TVQJMSConnection* Owner) {
  // The consumers are detached, and the session leaves the connection's list. Receiving is then
  // updated, since its listeners may have been the last.
  for (const auto& Consumer : FConsumers->Snapshot()) Detach(*Consumer, Owner);
  FStarted = false;
  if (!Owner) return;
  Owner->RemoveSession(*this);
  Owner->UpdateReceiving();
}

// Takes a consumer out of this session and of the router; no frame is sent.
void TVQJMSSession::Detach(TVQMessageConsumer& Consumer, TVQJMSConnection* Owner) {
  Consumer.MarkClosed();
  Consumer.StoreListener(nullptr);
  // Without an owner there is no router to leave; the consumer still leaves this session.
  if (Owner) Owner->GetRouter().Remove(Consumer.GetSlot());
  FConsumers->RemoveIf([&](const auto& Listed) { return Listed.get() == &Consumer; });
}

void TVQJMSSession::CloseConsumer(TVQMessageConsumer& Consumer) {
  // A consumer already closed, here or by the session's Close, sends nothing. It is detached
  // before UNSUBSCRIBE, so no message is routed to it while the frame goes out.
  if (!Consumer.MarkClosed()) return;
  const auto Owner = Connection();
  Detach(Consumer, Owner.get());
  Owner->UpdateReceiving();
  if (Owner->GetClient().IsConnected()) Owner->GetClient().UnsubscribeID(Consumer.GetConsumerID().ConsumerID, "");
}

bool TVQJMSSession::AcknowledgesByClient() const {
  return FAcknowledgeMode == AckModeClient || FAcknowledgeMode == AckModeClientIndividual;
}

namespace {

// UTF-16 or UTF-8 alike, set once: an empty text first would cost a conversion of its own.
template <typename TText>
std::shared_ptr<ITextMessage> TextMessageOf(const TText& Text) {
  auto Message = std::make_shared<TVQJMSTextMessage>();
  Message->SetText(Text);
  return Message;
}

// What names a message in ACK and NACK; 1.0 needs only its identifier. The library's own
// messages lend their texts, without a copy or their property map; any other's are copied.
class TAckFields {
public:
  // FRef may point into FKept, so the class cannot be copied: a copy's views would still point
  // into the original. Under STOMP 1.0 subscription and ack stay empty.
  TAckFields(const IMessage& Message, TStompVersion Version) {
    const bool Named = Version != TStompVersion::V1_0;
    if (const auto* Own = TVQJMSMessage::Of(Message)) {
      FRef = {Own->MessageIDText(), Named ? Own->PropertyText("subscription") : "", Named ? Own->PropertyText("ack") : ""};
      return;
    }
    FKept[0] = Message.GetJMSMessageID();
    if (Named) {
      FKept[1] = Message.GetProperties()->GetString("subscription");
      FKept[2] = Message.GetProperties()->GetString("ack");
    }
    FRef = {FKept[0], FKept[1], FKept[2]};
  }
  TAckFields(const TAckFields&) = delete;
  TAckFields& operator=(const TAckFields&) = delete;
  const TStompAckRef& Ref() const { return FRef; }

private:
  std::array<std::string, 3> FKept;
  TStompAckRef FRef;
};

}  // namespace

void TVQJMSSession::AcknowledgeMessage(const IMessage& Message) {
  // In auto modes an acknowledgement is silently ignored, whereas NackMessage raises.
  if (!AcknowledgesByClient()) return;
  if (FClosed) throw EIllegalStateException("The session is closed");
  Settle(Message, true);
}

void TVQJMSSession::NackMessage(const IMessage& Message) {
  if (FClosed) throw EIllegalStateException("The session is closed");
  if (!AcknowledgesByClient())
    throw EIllegalStateException("Nack needs a session with client or individual acknowledgement");
  Settle(Message, false);
}

// An acknowledgement on a newer connection would settle some other message, or none.
void TVQJMSSession::CheckReceivedOnThisConnection(const IMessage& Message, const TVQJMSConnection& Owner) const {
  // Messages not of the library, and those with connection number 0, pass unchecked. For example,
  // a message received on connection 2 while the client is on 3 raises EIllegalStateException, as
  // does one on 3 while failover sees the link lost.
  const auto* Received = TVQJMSMessage::Of(Message);
  const TVQJMSClient& Client = Owner.GetClient();
  // Without failover a lost connection raises its loss, as every command does.
  const bool Lost = Owner.HasFailover() && Client.IsConnectionLost();
  if (Received == nullptr || Received->GetConnectionNumber() == 0 ||
      (Received->GetConnectionNumber() == Client.GetConnectionNumber() && !Lost))
    return;
  throw EIllegalStateException("Message " + Message.GetJMSMessageID() +
                               " came on a connection to the broker that was lost since; the broker delivers it "
                               "again, marked redelivered: settle that one");
}

void TVQJMSSession::Settle(const IMessage& Message, bool Taken) {
  const auto Owner = Connection();
  // Checked again after AwaitLink: a reconnection during the wait changes the client's connection
  // number.
  CheckReceivedOnThisConnection(Message, *Owner);
  Owner->AwaitLink();
  CheckReceivedOnThisConnection(Message, *Owner);
  TVQJMSClient& Client = Owner->GetClient();
  const TAckFields Fields(Message, Client.GetVersion());
  // Inside a transaction, ACK and NACK carry its identifier, so the broker settles them with it.
  const std::string_view TransactionID = GetTransacted() ? std::string_view(GetTransactionID()) : "";
  Command(*Owner, [&](std::string_view Receipt) {
    Taken ? Client.Ack(Fields.Ref(), TransactionID, Receipt) : Client.Nack(Fields.Ref(), TransactionID, Receipt);
  });
}

// Any mode other than client or client-individual subscribes with auto acknowledgement.
TStompAckMode TVQJMSSession::SubscriptionAck() const {
  if (FAcknowledgeMode == AckModeClient) return TStompAckMode::Client;
  if (FAcknowledgeMode == AckModeClientIndividual) return TStompAckMode::ClientIndividual;
  return TStompAckMode::Auto;
}

std::shared_ptr<IMessageConsumer> TVQJMSSession::CreateConsumer(const std::shared_ptr<IDestination>& Destination) {
  CheckStarted();
  std::string Name = DestinationName(Destination);
  const auto Owner = Connection();
  Owner->AwaitLink();
  auto Consumer = std::make_shared<TVQMessageConsumer>(shared_from_this(), std::make_unique<TVQConsumerID>(), Destination);
  // FRestoreLock keeps Restore from subscribing this consumer a second time while it is first
  // subscribed.
  std::lock_guard Guard(FRestoreLock);
  // Listed first: the broker may answer the SUBSCRIBE before this call returns.
  FConsumers->Add(Consumer);
  Consumer->AttachSlot(Owner->GetRouter().Add(*Consumer, std::move(Name), AcknowledgesByClient()));
  try {
    Subscribe(*Owner, *Consumer);
  } catch (...) {
    // A failed SUBSCRIBE leaves the consumer out of the session and the router, with the error
    // raised on.
    Detach(*Consumer, Owner.get());
    throw;
  }
  return Consumer;
}

std::shared_ptr<IMessageProducer> TVQJMSSession::CreateProducer(const std::shared_ptr<IDestination>& Destination) {
  CheckStarted();
  return std::make_shared<TVQMessageProducer>(weak_from_this(), Destination);
}

std::shared_ptr<IQueue> TVQJMSSession::CreateQueue(const std::string& Name) {
  CheckStarted();
  return std::make_shared<TVQQueue>(Name);
}

std::shared_ptr<ITextMessage> TVQJMSSession::CreateTextMessage(const std::string& Utf8) {
  CheckStarted();
  return TextMessageOf(Utf8);
}

std::shared_ptr<ITopic> TVQJMSSession::CreateTopic(const std::string& Name) {
  CheckStarted();
  return std::make_shared<TVQTopic>(Name);
}

std::shared_ptr<IMessage> TVQJMSSession::CreateMessage() {
  CheckStarted();
  return std::make_shared<TVQJMSMessage>();
}

std::shared_ptr<IBytesMessage> TVQJMSSession::CreateBytesMessage() {
  CheckStarted();
  return std::make_shared<TVQJMSBytesMessage>();
}

std::shared_ptr<ITextMessage> TVQJMSSession::CreateTextMessage() {
  CheckStarted();
  return std::make_shared<TVQJMSTextMessage>();
}

std::shared_ptr<ITextMessage> TVQJMSSession::CreateTextMessage(const std::u16string& Text) {
  CheckStarted();
  return TextMessageOf(Text);
}

void TVQJMSSession::DispatchMessage(const std::shared_ptr<IMessage>& Message) {
  // The subscription header of the message is compared with each consumer's identifier. The first
  // match with a listener gets the message; without one, a warning is given through the client.
  const std::string Subscription = Message->GetProperties()->GetString("subscription");
  for (const auto& Consumer : FConsumers->Snapshot()) {
    if (Consumer->GetConsumerID().ConsumerID != Subscription) continue;
    if (const auto Listener = Consumer->GetMessageListener()) return Listener->OnMessage(Message);
  }
  WarnUnmatchedMessage(Connection()->GetClient(), *Message);
}

}  // namespace vq
