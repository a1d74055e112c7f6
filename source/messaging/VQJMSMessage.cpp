#include <vqstomp/VQJMSMessage.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <typeinfo>

#include <vqstomp/VQJMSBytesMessage.h>
#include <vqstomp/VQJMSTextMessage.h>
#include <vqstomp/VQStompFrame.h>

#include "support/VQTextUtils.h"

namespace vq {

namespace {

constexpr uint8_t DefaultPriority = 4;
constexpr uint8_t MaxPriority = 9;
constexpr int64_t MillisecondsPerSecond = 1000;
constexpr double SecondsPerDay = 86400.0;
constexpr std::string_view TransactionName = "transaction";

// Written by the protocol or the broker, or from an attribute of the message, which wins.
// The transaction is written from its property, ahead of the others.
constexpr std::string_view WithheldNames[] = {
    "destination", "content-length", "message-id",     "subscription", "receipt",    "ack",      "id",
    "timestamp",   "redelivered",    "correlation-id", "expires",      "persistent", "priority", "reply-to",
    TransactionName};

// Whole seconds only: the milliseconds are dropped, truncating toward zero.
TDateTime DateTimeFromUnixMilliseconds(int64_t Milliseconds) {
  return static_cast<double>(Milliseconds / MillisecondsPerSecond) / SecondsPerDay + UnixEpochDate;
}

int64_t UnixMillisecondsFromDateTime(TDateTime Value) {
  return std::llround((Value - UnixEpochDate) * SecondsPerDay * MillisecondsPerSecond);
}

// A broker may send any number; the message is kept rather than refused.
uint8_t PriorityFromHeader(std::string_view Value) {
  return static_cast<uint8_t>(std::clamp<int32_t>(StrToIntDef(Value, DefaultPriority), 0, MaxPriority));
}

bool IsWithheld(std::string_view Name) {
  return std::any_of(std::begin(WithheldNames), std::end(WithheldNames),
                     [Name](std::string_view Withheld) { return SameText(Name, Withheld); });
}

void CheckSendable(const TStompHeaderItem& Property) {
  if (const char* Fault = HeaderFault(Property.Name, Property.Value))
    throw EMessageFormatException("Property " + QuotedVisibly(Property.Name) + " cannot be sent: " + Fault);
}

}  // namespace

const TVQJMSMessage* TVQJMSMessage::Of(const IMessage& Message) {
  const std::type_info& Type = typeid(Message);
  // The cast to void* finds the whole object by its offset, without a search.
  const void* const Whole = dynamic_cast<const void*>(&Message);
  if (Type == typeid(TVQJMSTextMessage)) return static_cast<const TVQJMSTextMessage*>(Whole);
  if (Type == typeid(TVQJMSBytesMessage)) return static_cast<const TVQJMSBytesMessage*>(Whole);
  if (Type == typeid(TVQJMSMessage)) return static_cast<const TVQJMSMessage*>(Whole);
  return dynamic_cast<const TVQJMSMessage*>(&Message);
}

TVQJMSMessage::TVQJMSMessage() = default;

// A message is built for every frame received: the headers are walked once, and the
// properties take them in one piece.
TVQJMSMessage::TVQJMSMessage(const IStompFrame& Frame) : TVQJMSMessage(TStompHeaders(Frame.GetHeaders())) {}

TVQJMSMessage::TVQJMSMessage(TStompHeaders&& Headers) : FProperties(std::move(Headers)) {
  FAttributes.SetTimestampMillis(0);
  for (const auto& Header : FProperties.GetEntries()) {
    if (SameText(Header.Name, "message-id")) FMessageID = Header.Value;
    FAttributes.Read(Header.Name, Header.Value);
  }
}

TVQJMSMessage::TVQJMSMessage(TStompHeaderBlock&& Headers)
    : FAttributesRead(false), FReceived(std::move(Headers)), FPropertiesMade(false) {}

// Read in the order they came, repeated ones too: the last value of a name wins, as in
// the list the properties are made of, and an empty one reads as none.
void TVQJMSMessage::ReadAttributes() const {
  FAttributesRead.Run([this] {
    FAttributes.SetTimestampMillis(0);
    for (size_t I = 0; I < FReceived.Count(); ++I) {
      const TStompHeaderView Header = FReceived[I];
      FAttributes.Read(Header.Name, Header.Value);
    }
  });
}

const TPrimitiveMap& TVQJMSMessage::MadeProperties() const {
  FPropertiesMade.Run([this] { FProperties = TPrimitiveMap(FReceived.Collect()); });
  return FProperties;
}

std::shared_ptr<IPrimitiveMap> TVQJMSMessage::GetProperties() const {
  MadeProperties();
  return std::shared_ptr<IPrimitiveMap>(weak_from_this().lock(), &FProperties);
}

std::string TVQJMSMessage::BodyOf(IStompFrame& Frame) {
  if (typeid(Frame) == typeid(TVQStompFrame)) return static_cast<TVQStompFrame&>(Frame).TakeBody();
  return Frame.GetBody();
}

void TVQJMSMessage::TAttributes::Read(std::string_view Name, std::string_view Value) {
  if (SameText(Name, "correlation-id")) CorrelationID = Value;
  else if (SameText(Name, "expires")) Expiration = StrToIntDef(Value, 0);
  else if (SameText(Name, "persistent")) Persistent = Value == "true";
  else if (SameText(Name, "priority")) Priority = PriorityFromHeader(Value);
  else if (SameText(Name, "reply-to")) ReplyTo = Value;
  else if (SameText(Name, "timestamp")) SetTimestampMillis(StrToInt64Def(Value, 0));
  else if (SameText(Name, "redelivered")) Redelivered = Value == "true";
}

void TVQJMSMessage::TAttributes::SetTimestampMillis(int64_t Value) {
  TimestampMillis = Value;
  Timestamp = DateTimeFromUnixMilliseconds(Value);
}

void TVQJMSMessage::SetJMSTimestamp(TDateTime Value) {
  TAttributes& Editable = EditableAttributes();
  Editable.Timestamp = Value;
  Editable.TimestampMillis = UnixMillisecondsFromDateTime(Value);
}

void TVQJMSMessage::SetJMSTimestampMillis(int64_t Value) { EditableAttributes().SetTimestampMillis(Value); }

void TVQJMSMessage::SetJMSPriority(uint8_t Value) {
  if (Value > MaxPriority) throw Exception("JMS_MAX_PRIORITY");
  EditableAttributes().Priority = Value;
}

void TVQJMSMessage::WriteToFrame(IStompFrame& Frame) const {
  const TStompHeaders& Properties = MadeProperties().GetEntries();
  const auto Transaction = FindHeader(Properties, TransactionName);
  // Every header is checked before one is written, so that a refused message writes none.
  if (Transaction != Properties.end()) CheckSendable(*Transaction);
  for (const auto& Property : Properties)
    if (!IsWithheld(Property.Name)) CheckSendable(Property);
  WriteAttributes(Frame);
  if (Transaction != Properties.end()) Frame.SetHeader(TransactionName, Transaction->Value);
  for (const auto& Property : Properties)
    if (!IsWithheld(Property.Name)) Frame.SetHeader(Property.Name, Property.Value);
}

void TVQJMSMessage::WriteAttributes(IStompFrame& Frame) const {
  const TAttributes& Written = Attributes();
  if (!Written.CorrelationID.empty()) Frame.SetHeader("correlation-id", Written.CorrelationID);
  if (Written.Expiration != 0) Frame.SetHeader("expires", std::to_string(Written.Expiration));
  if (Written.Persistent) Frame.SetHeader("persistent", "true");
  if (Written.Priority != DefaultPriority) Frame.SetHeader("priority", std::to_string(Written.Priority));
  if (!Written.ReplyTo.empty()) Frame.SetHeader("reply-to", Written.ReplyTo);
}

void TVQJMSMessage::Acknowledge() { Acknowledger()->AcknowledgeMessage(*this); }

void TVQJMSMessage::Nack() { Acknowledger()->NackMessage(*this); }

std::shared_ptr<IMessageAcknowledger> TVQJMSMessage::Acknowledger() const {
  auto Acknowledger = FAcknowledger.lock();
  // A message made by the application has no identifier.
  if (!Acknowledger)
    throw EIllegalStateException(MessageIDText().empty() ? "Only a received message can be acknowledged"
                                                    : "The session of this message has been closed or released");
  return Acknowledger;
}

}  // namespace vq
