#include <vqstomp/VQJMSClient.h>

#include <typeinfo>
#include <utility>

#include <vqstomp/VQJMSBytesMessage.h>
#include <vqstomp/VQJMSTextMessage.h>
#include <vqstomp/VQStompFrame.h>

#include "support/VQDeadline.h"
#include "support/VQUnicode.h"
#include "transport/VQAdapterRegistry.h"
#include "transport/VQCommAdapter.h"

namespace vq {

namespace {

// The library's own classes are recognised by their exact type first: a cast through
// the messages' virtual base costs several times more, for every message sent.
template <typename TInterface, typename TOwnClass>
bool Implements(const IMessage& Message) {
  return typeid(Message) == typeid(TOwnClass) || dynamic_cast<const TInterface*>(&Message) != nullptr;
}

// Asked of every frame received: the library's own frames answer without a copy.
bool HasContentLength(const IStompFrame& Frame) {
  constexpr std::string_view Name = "content-length";
  if (typeid(Frame) == typeid(TVQStompFrame)) return static_cast<const TVQStompFrame&>(Frame).HasContentLength();
  return !Frame.GetHeader(Name).empty();
}

// The message itself when it is exactly one of the library's text or bytes messages, whose
// WriteToFrame nobody overrode; nullptr for any other.
const TVQJMSMessage* OwnMessage(const IMessage& Message) {
  const std::type_info& Type = typeid(Message);
  return Type == typeid(TVQJMSTextMessage) || Type == typeid(TVQJMSBytesMessage) ? TVQJMSMessage::Of(Message) : nullptr;
}

// Where a Receive on this thread takes the message that its own read makes: the handler
// need not keep it, and another thread's message is never taken for it.
thread_local std::shared_ptr<IMessage>* Caught = nullptr;

class TCatchScope {
public:
  explicit TCatchScope(std::shared_ptr<IMessage>& Message) : FOuter(std::exchange(Caught, &Message)) {}
  ~TCatchScope() { Caught = FOuter; }
  TCatchScope(const TCatchScope&) = delete;
  TCatchScope& operator=(const TCatchScope&) = delete;

private:
  std::shared_ptr<IMessage>* const FOuter;
};

}  // namespace

TVQJMSClient::TVQJMSClient() {
  if (AdapterCount() == 0) return;
  FOwnedAdapter = CreateDefaultAdapter();
  SetCommAdapter(FOwnedAdapter.get());
}

void TVQJMSClient::UseTLS(const TVQTLSOptions& Options) {
  auto Adapter = CreateTLSAdapter();
  dynamic_cast<ITLSCommAdapter&>(*Adapter).SetTLSOptions(Options);
  SetCommAdapter(Adapter.get());
  FOwnedAdapter = std::move(Adapter);
}

// Heart-beats and then the adapter go first: their threads use the adapter, and its
// read thread may still be delivering into this client.
TVQJMSClient::~TVQJMSClient() {
  StopHeartBeat();
  FOwnedAdapter.reset();
}

std::shared_ptr<IMessage> TVQJMSClient::GetCurrentMessage() const {
  std::lock_guard Guard(FCurrentLock);
  return FCurrentMessage ? FCurrentMessage : FHandedOnMessage.lock();
}

// A message handed to a handler lives as long as the handler's side keeps it: a large body
// is not held on to until the next message comes.
void TVQJMSClient::MakeCurrent(const std::shared_ptr<TVQJMSMessage>& Message) {
  std::lock_guard Guard(FCurrentLock);
  ++FMessagesMade;
  if (FOnMessage) {
    FCurrentMessage.reset();
    FHandedOnMessage = Message;
  } else {
    FCurrentMessage = Message;
  }
}

void TVQJMSClient::StompFrameAvailable(const std::shared_ptr<IStompFrame>& Frame) {
  Assert(Frame->GetCommand() == "MESSAGE", "StompFrameAvailable needs a MESSAGE frame");
  std::shared_ptr<TVQJMSMessage> Message;
  if (HasContentLength(*Frame)) {
    Message = TVQJMSBytesMessage::FromFrame(*Frame);
  } else {
    Message = TVQJMSTextMessage::FromFrame(*Frame);
  }
  Message->SetConnectionNumber(GetConnectionNumber());
  if (Caught) *Caught = Message;
  MakeCurrent(Message);
  if (FOnMessage) FOnMessage(*this, Message);
}

std::shared_ptr<IMessage> TVQJMSClient::Receive(int32_t Timeout) {
  const TDeadline Deadline(Timeout);
  std::shared_ptr<IMessage> Message;
  const TCatchScope Scope(Message);
  for (;;) {
    if (Deadline.Expired()) return nullptr;
    const uint64_t MadeBefore = FMessagesMade;
    if (!ReceiveFrame(Deadline.Wait())) return nullptr;
    if (Message) return Message;
    // Another thread, waiting for a receipt, may have read it for this one.
    if (FMessagesMade != MadeBefore)
      if (auto Current = GetCurrentMessage()) return Current;
  }
}

void TVQJMSClient::SendMessage(const std::shared_ptr<IMessage>& Message, std::string_view Destination,
                               std::string_view Receipt) {
  const bool IsText = Implements<ITextMessage, TVQJMSTextMessage>(*Message);
  if (!IsText && !Implements<IBytesMessage, TVQJMSBytesMessage>(*Message)) return;
  TVQStompFrame Scratch;
  // The library's own messages are sent from where they keep their body, without a copy.
  if (const TVQJMSMessage* Own = OwnMessage(*Message)) {
    Own->TVQJMSMessage::WriteToFrame(Scratch);
    return Send(Destination, Own->WireBody(), Scratch.GetHeaders(), IsText, Receipt);
  }
  Message->WriteToFrame(Scratch);
  Send(Destination, Scratch.GetBody(), Scratch.GetHeaders(), IsText, Receipt);
}

}  // namespace vq
