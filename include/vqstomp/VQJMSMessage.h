#pragma once

/// @file
/// The library's message: attributes, properties, and how they become a frame's headers.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeinfo>

#include <vqstomp/VQJMSInterfaces.h>
#include <vqstomp/VQStompFrame.h>
#include <vqstomp/VQStompHeaderBlock.h>

namespace vq {

/// Day number of 1970-01-01 in TDateTime.
inline constexpr TDateTime UnixEpochDate = 25569.0;

/// What a received message acknowledges itself through: the session of its consumer.
class IMessageAcknowledger {
public:
  virtual ~IMessageAcknowledger() = default;
  /// Acknowledges Message to the broker as the session's mode says.
  virtual void AcknowledgeMessage(const IMessage& Message) = 0;
  /// Hands Message back to the broker with NACK, where the session's mode allows it.
  virtual void NackMessage(const IMessage& Message) = 0;
};

/// A message without a body, and the base of text and bytes messages.
class TVQJMSMessage : public virtual IMessage, public std::enable_shared_from_this<TVQJMSMessage> {
public:
  /// A message to send: priority 4, not persistent, no properties. Defined apart, so that
  /// make_shared does not zero the message before building it.
  TVQJMSMessage();
  /// Reads the attributes of a received MESSAGE frame and copies every header into the
  /// properties. A priority header outside 0..9 is taken as the nearest of the two.
  explicit TVQJMSMessage(const IStompFrame& Frame);
  /// The same with the headers of a frame, taken.
  explicit TVQJMSMessage(TStompHeaders&& Headers);
  /// The same with the headers of a frame as they were decoded, taken: the attributes are
  /// read from them, and the properties made of them, when first asked for.
  explicit TVQJMSMessage(TStompHeaderBlock&& Headers);
  /// Not copyable: a copy would share the property map with its original.
  TVQJMSMessage(const TVQJMSMessage&) = delete;
  TVQJMSMessage& operator=(const TVQJMSMessage&) = delete;

  std::string GetJMSMessageID() const override { return std::string(MessageIDText()); }
  std::string GetJMSReserved() const override { return FReserved; }
  void SetJMSReplyTo(const std::string& Value) override { EditableAttributes().ReplyTo = Value; }
  std::string GetJMSReplyTo() const override { return Attributes().ReplyTo; }
  void SetJMSPriority(uint8_t Value) override;
  uint8_t GetJMSPriority() const override { return Attributes().Priority; }
  void SetJMSPersistent(bool Value) override { EditableAttributes().Persistent = Value; }
  bool GetJMSPersistent() const override { return Attributes().Persistent; }
  void SetJMSExpiration(int32_t Value) override { EditableAttributes().Expiration = Value; }
  int32_t GetJMSExpiration() const override { return Attributes().Expiration; }
  void SetJMSCorrelationID(const std::string& Value) override { EditableAttributes().CorrelationID = Value; }
  std::string GetJMSCorrelationID() const override { return Attributes().CorrelationID; }
  std::string GetJMSLabel() const override { return FLabel; }
  void SetJMSLabel(const std::string& Value) override { FLabel = Value; }
  /// The map is part of the message: the pointer shares the ownership of the message, or,
  /// for a message that no std::shared_ptr holds, is valid while the message lives.
  std::shared_ptr<IPrimitiveMap> GetProperties() const override;
  /// The identifier without a copy: a received message's, where its headers keep it.
  /// Valid while the message lives.
  std::string_view MessageIDText() const {
    return FReceived.Count() == 0 ? std::string_view(FMessageID) : FReceived.Find("message-id");
  }
  /// A property's value without a copy or a reference count: read for every message
  /// received. Valid while the property stays unchanged.
  std::string_view PropertyText(std::string_view Name) const {
    return FPropertiesMade.Done() ? FProperties.ValueOf(Name) : FReceived.Find(Name);
  }
  void SetJMSTimestamp(TDateTime Value) override;
  TDateTime GetJMSTimestamp() const override { return Attributes().Timestamp; }
  void SetJMSTimestampMillis(int64_t Value) override;
  int64_t GetJMSTimestampMillis() const override { return Attributes().TimestampMillis; }
  void SetJMSRedelivered(bool Value) override { EditableAttributes().Redelivered = Value; }
  bool GetJMSRedelivered() const override { return Attributes().Redelivered; }
  /// Headers only: the changed attributes, the transaction, then every property that is
  /// not the protocol's or the broker's; the subclasses add their body. A refused
  /// message (EMessageFormatException) writes no header.
  void WriteToFrame(IStompFrame& Frame) const override;
  /// The body as WriteToFrame of the subclass writes it, where the message keeps it; none
  /// here.
  virtual std::string_view WireBody() const { return {}; }
  void Acknowledge() override;
  void Nack() override;
  /// Which of the client's connections brought the message (see
  /// TVQStompCustomClient::GetConnectionNumber); 0 for one made here.
  uint64_t GetConnectionNumber() const { return FConnectionNumber; }
  /// Set as the message is made from its frame.
  void SetConnectionNumber(uint64_t Value) { FConnectionNumber = Value; }
  /// Set when the message is handed to its consumer; the session is not kept alive.
  void SetAcknowledger(std::weak_ptr<IMessageAcknowledger> Acknowledger) { FAcknowledger = std::move(Acknowledger); }
  /// Message as one of the library's messages (a subclass too), or nullptr. The library's
  /// own classes are known by their exact type: a cast through the interfaces, which are
  /// virtual bases, searches the whole class tree each time.
  static const TVQJMSMessage* Of(const IMessage& Message);

protected:
  /// A TMessage made with the headers of a received frame: taken from one of the library's
  /// own frames, which is left without them; copied from any other.
  template <typename TMessage>
  static std::shared_ptr<TMessage> WithHeadersOf(IStompFrame& Frame) {
    // Exact type first: a cast through the frame's interface would cost more per message.
    if (typeid(Frame) != typeid(TVQStompFrame)) return std::make_shared<TMessage>(TStompHeaders(Frame.GetHeaders()));
    auto& Own = static_cast<TVQStompFrame&>(Frame);
    if (Own.HasHeaderBlock()) return std::make_shared<TMessage>(Own.TakeHeaderBlock());
    return std::make_shared<TMessage>(Own.TakeHeaders());
  }
  /// The body of a received frame, taken or copied the same way: a large one is moved.
  static std::string BodyOf(IStompFrame& Frame);

private:
  // Work done once, by the first thread to ask; Done() then reads without a lock.
  class TOnce {
  public:
    explicit TOnce(bool Done) : FDone(Done) {}
    bool Done() const { return FDone.load(std::memory_order_acquire); }
    template <typename TWork>
    void Run(TWork&& Work) {
      if (Done()) return;
      std::call_once(FOnce, [&] {
        Work();
        FDone.store(true, std::memory_order_release);
      });
    }

  private:
    std::once_flag FOnce;
    std::atomic<bool> FDone;
  };

  // The attributes a header may carry.
  struct TAttributes {
    std::string CorrelationID;
    int32_t Expiration = 0;
    bool Persistent = false;
    uint8_t Priority = 4;
    std::string ReplyTo;
    TDateTime Timestamp = 0.0;
    // The same instant as Timestamp: day 0 is 1899-12-30.
    int64_t TimestampMillis = -static_cast<int64_t>(UnixEpochDate) * 86400000;
    bool Redelivered = false;

    void Read(std::string_view Name, std::string_view Value);
    void SetTimestampMillis(int64_t Value);
  };

  // A received message reads its attributes from its headers when first asked: most are
  // routed and handled without a look at them.
  const TAttributes& Attributes() const {
    if (!FAttributesRead.Done()) ReadAttributes();
    return FAttributes;
  }
  // Read first, so that a later first read cannot undo a change.
  TAttributes& EditableAttributes() {
    Attributes();
    return FAttributes;
  }
  void ReadAttributes() const;
  // The property map, made first from the received headers where it was not yet.
  const TPrimitiveMap& MadeProperties() const;
  void WriteAttributes(IStompFrame& Frame) const;
  std::shared_ptr<IMessageAcknowledger> Acknowledger() const;

  // The identifier of a message made from a header list; see MessageIDText.
  std::string FMessageID;
  std::string FReserved;
  // Until FAttributesRead, FReceived holds them.
  mutable TAttributes FAttributes;
  mutable TOnce FAttributesRead{true};
  // A received message's headers, as decoded: most messages are routed and read without
  // their property map ever being asked for.
  TStompHeaderBlock FReceived;
  // FProperties holds the properties; until then, FReceived.
  mutable TOnce FPropertiesMade{true};
  // Its entries are walked in place for every message sent. Within the message, as one
  // allocation less for every message made; GetProperties hands it out for change.
  mutable TPrimitiveMap FProperties;
  std::string FLabel;
  std::weak_ptr<IMessageAcknowledger> FAcknowledger;
  uint64_t FConnectionNumber = 0;
};

}  // namespace vq
