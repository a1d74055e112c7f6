/*
 * Tests how a JMS-style message maps to and from STOMP frames: how header values received from a
 * broker become attributes (priority, expiration, persistence, timestamp, redelivery, ids) and
 * properties, and which of them are written back when the message is sent. Small helpers build a
 * MESSAGE frame from a header list and capture the headers a message writes into an empty frame,
 * so each test can compare whole ordered header lists. Further tests cover the lazily decoded path
 * for frames parsed off the wire and its behaviour under concurrent first reads. They also cover
 * the text and bytes subtypes' body encoding and the lookup of the base message object behind an
 * interface.
 */
#include <vqstomp/VQJMSMessage.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <vqstomp/VQJMSBytesMessage.h>
#include <vqstomp/VQJMSTextMessage.h>
#include <vqstomp/VQStompFrame.h>

using namespace vq;
using namespace std::string_literals;

namespace {

// Builds a MESSAGE frame, setting headers in list order and then the body, so a test can give the
// message constructor exactly the headers it names.
TVQStompFrame FrameWith(const TStompHeaders& Headers, std::string Body = {}) {
  TVQStompFrame Frame;
  Frame.SetCommand("MESSAGE");
  for (const auto& Item : Headers) Frame.SetHeader(Item.Name, Item.Value);
  Frame.SetBody(std::move(Body));
  return Frame;
}

// Shortcut for a message received with a single header, used to probe how one header value is
// parsed.
TVQJMSMessage MessageWith(const std::string& Name, const std::string& Value) {
  return TVQJMSMessage(FrameWith({{Name, Value}}));
}

// Writes the message into a fresh empty frame, so the returned list holds only what WriteToFrame
// itself added, in its order.
TStompHeaders HeadersWrittenBy(const IMessage& Message) {
  TVQStompFrame Frame;
  Message.WriteToFrame(Frame);
  return Frame.GetHeaders();
}

// The error of a message that would also write a correlation-id and a property "fine".
std::string FormatError(const std::string& Name, const std::string& Value) {
  // The correlation-id and the "fine" property would be written before the bad property, so the
  // header-count check below shows that a refused write leaves no partial headers behind.
  TVQJMSMessage Message;
  Message.SetJMSCorrelationID("c-1");
  Message.GetProperties()->SetString("fine", "f");
  Message.GetProperties()->SetString(Name, Value);
  TVQStompFrame Frame;
  try {
    Message.WriteToFrame(Frame);
  } catch (const EMessageFormatException& Error) {
    // Zero headers after the exception means WriteToFrame checks every property before it adds
    // anything.
    EXPECT_EQ(Frame.HeaderCount(), 0) << Name;
    return Error.what();
  }
  // Returned when the property was accepted, so callers compare success and error cases as plain
  // strings.
  return "no exception";
}

}  // namespace

TEST(VQJMSMessage, Defaults) {
  const TVQJMSMessage Message;
  // Priority 4 is the default; later tests show that a received frame without a priority header,
  // or with an unparsable one, also ends up at 4.
  EXPECT_EQ(Message.GetJMSPriority(), 4);
  EXPECT_EQ(Message.GetJMSExpiration(), 0);
  EXPECT_FALSE(Message.GetJMSPersistent());
  EXPECT_EQ(Message.GetJMSTimestamp(), 0.0);
  EXPECT_EQ(Message.GetProperties()->Count(), 0);
  // Both calls must return the same pointer, so the properties are one shared map per message, not
  // a new map per call.
  EXPECT_EQ(Message.GetProperties(), Message.GetProperties());
}

TEST(VQJMSMessage, PropertiesKeepTheirMessageAlive) {
  auto Message = std::make_shared<TVQJMSTextMessage>();
  const std::weak_ptr<TVQJMSTextMessage> Watch = Message;
  // The properties map keeps its message alive: after the last direct owner is reset, the weak
  // pointer must still resolve, and PropertyText on the message sees the value set through the
  // map.
  const std::shared_ptr<IPrimitiveMap> Properties = Message->GetProperties();
  Properties->SetString("kept", "yes");
  Message.reset();
  ASSERT_FALSE(Watch.expired());
  EXPECT_EQ(Properties->GetString("kept"), "yes");
  EXPECT_EQ(Watch.lock()->PropertyText("kept"), "yes");
}

TEST(VQJMSMessage, PriorityAboveNineIsRefused) {
  TVQJMSMessage Message;
  Message.SetJMSPriority(9);
  EXPECT_EQ(Message.GetJMSPriority(), 9);
  try {
    // 9 is the highest accepted priority; setting 10 throws and must leave the stored 9 unchanged.
    Message.SetJMSPriority(10);
    FAIL() << "no exception";
  } catch (const Exception& Error) {
    EXPECT_STREQ(Error.what(), "JMS_MAX_PRIORITY");
  }
  EXPECT_EQ(Message.GetJMSPriority(), 9);
}

TEST(VQJMSMessage, ReadsPriorityHeader) {
  EXPECT_EQ(TVQJMSMessage(FrameWith({})).GetJMSPriority(), 4);
  EXPECT_EQ(MessageWith("priority", "7").GetJMSPriority(), 7);
  // A non-numeric value falls back to the default 4 rather than failing.
  EXPECT_EQ(MessageWith("priority", "high").GetJMSPriority(), 4);
  // "$9" parses as 9, so this prefixed form is accepted as a number.
  EXPECT_EQ(MessageWith("priority", "$9").GetJMSPriority(), 9);
  // Out of range is clamped, never refused: the message would be lost.
  EXPECT_EQ(MessageWith("priority", "10").GetJMSPriority(), 9);
  EXPECT_EQ(MessageWith("priority", "260").GetJMSPriority(), 9);
  EXPECT_EQ(MessageWith("priority", "2147483647").GetJMSPriority(), 9);
  // Negative values clamp to 0, mirroring the clamp to 9 above.
  EXPECT_EQ(MessageWith("priority", "-1").GetJMSPriority(), 0);
  EXPECT_EQ(MessageWith("priority", "-2147483648").GetJMSPriority(), 0);
  // 2147483648 does not fit a signed 32-bit integer, so it counts as unparsable and gives the
  // default 4 instead of being clamped to 9.
  EXPECT_EQ(MessageWith("priority", "2147483648").GetJMSPriority(), 4);
}

TEST(VQJMSMessage, ReadsExpiresAndPersistentHeaders) {
  EXPECT_EQ(MessageWith("expires", "2147483647").GetJMSExpiration(), INT32_MAX);
  // expires takes the full signed 32-bit range; 2147483648 overflows it and falls back to 0, the
  // default expiration.
  EXPECT_EQ(MessageWith("expires", "2147483648").GetJMSExpiration(), 0);
  EXPECT_EQ(MessageWith("expires", "-5").GetJMSExpiration(), -5);
  // A "0x" hex prefix is accepted; a bare "x" prefix and a trailing unit such as "10s" are not,
  // and both give 0.
  EXPECT_EQ(MessageWith("expires", "0x7FFFFFFF").GetJMSExpiration(), INT32_MAX);
  EXPECT_EQ(MessageWith("expires", "x80000000").GetJMSExpiration(), 0);
  EXPECT_EQ(MessageWith("expires", "10s").GetJMSExpiration(), 0);

  // Only the exact lowercase "true" sets persistence; other casings, "1" and a trailing space all
  // read as false.
  EXPECT_TRUE(MessageWith("persistent", "true").GetJMSPersistent());
  for (const char* Value : {"TRUE", "True", "1", "true "})
    EXPECT_FALSE(MessageWith("persistent", Value).GetJMSPersistent()) << Value;
}

TEST(VQJMSMessage, ReadsTimestampAsWholeSeconds) {
  // The timestamp is a day count; with no header it is 25569.0, which is where Unix millisecond 0
  // lands: 25569 days × 86,400,000 ms is 2,209,161,600,000 ms, the offset of day 0 checked further
  // down.
  EXPECT_EQ(TVQJMSMessage(FrameWith({})).GetJMSTimestamp(), 25569.0);
  // Milliseconds are cut to whole seconds before converting: 86400999 ms gives 86400 s, one day,
  // so 25570.0; the negative case truncates toward zero to -86400 s, so 25568.0.
  EXPECT_EQ(MessageWith("timestamp", "86400999").GetJMSTimestamp(), 25570.0);
  EXPECT_EQ(MessageWith("timestamp", "-86400999").GetJMSTimestamp(), 25568.0);
  // 43200000 ms is 43200 s, half a day, so the day count gets a fraction of .5.
  EXPECT_EQ(MessageWith("timestamp", "43200000").GetJMSTimestamp(), 25569.5);
  // Beyond 32 bits: 2023-11-14 22:13:20 UTC.
  EXPECT_DOUBLE_EQ(MessageWith("timestamp", "1700000000000").GetJMSTimestamp(),
                   1700000000.0 / 86400.0 + 25569.0);
  // An unparsable timestamp falls back to the same day as a missing header.
  EXPECT_EQ(MessageWith("timestamp", "soon").GetJMSTimestamp(), 25569.0);
}

TEST(VQJMSMessage, TimestampInUnixMillisecondsKeepsTheMilliseconds) {
  // A frame without a timestamp reads as millisecond 0, while a message built without a frame
  // reads as day 0, as checked below.
  EXPECT_EQ(TVQJMSMessage(FrameWith({})).GetJMSTimestampMillis(), 0);
  EXPECT_EQ(MessageWith("timestamp", "1700000000123").GetJMSTimestampMillis(), 1700000000123);
  // Unlike the day-count getter, the millisecond getter keeps the sub-second part, here the 999.
  EXPECT_EQ(MessageWith("timestamp", "-86400999").GetJMSTimestampMillis(), -86400999);

  TVQJMSMessage Message;
  EXPECT_EQ(Message.GetJMSTimestampMillis(), -2209161600000) << "an unstamped message is at day 0, 1899-12-30";
  Message.SetJMSTimestampMillis(1700000000123);
  EXPECT_DOUBLE_EQ(Message.GetJMSTimestamp(), 1700000000.0 / 86400.0 + 25569.0);
  // A day count converts to the nearest millisecond, not one below.
  Message.SetJMSTimestamp(25569.5);
  // 25569.5 days is half a day after millisecond 0, so 43,200,000 ms; rounding instead of
  // truncating matters for a value like the next one, whose division may land just below a whole
  // millisecond.
  EXPECT_EQ(Message.GetJMSTimestampMillis(), 43200000);
  Message.SetJMSTimestamp(1700000000.123 / 86400.0 + 25569.0);
  EXPECT_EQ(Message.GetJMSTimestampMillis(), 1700000000123);
  // What the application stamps stays its own: the broker writes the header.
  EXPECT_EQ(HeadersWrittenBy(Message), TStompHeaders{});
}

TEST(VQJMSMessage, RedeliveredComesFromTheBrokerAndIsNotSentBack) {
  // Redelivery is read from the header on receipt but never written back, whether it came from a
  // frame or was set locally, as both empty lists below show.
  EXPECT_FALSE(TVQJMSMessage(FrameWith({})).GetJMSRedelivered());
  EXPECT_FALSE(MessageWith("redelivered", "false").GetJMSRedelivered());
  EXPECT_TRUE(MessageWith("redelivered", "true").GetJMSRedelivered());

  auto Received = MessageWith("redelivered", "true");
  EXPECT_EQ(HeadersWrittenBy(Received), TStompHeaders{});
  TVQJMSMessage Made;
  Made.SetJMSRedelivered(true);
  EXPECT_TRUE(Made.GetJMSRedelivered());
  EXPECT_EQ(HeadersWrittenBy(Made), TStompHeaders{});
}

TEST(VQJMSMessage, ReadsTextHeadersAndCopiesAllIntoProperties) {
  // Every header, protocol ones included, is copied into properties, which is why seven headers
  // give a count of 7.
  const TVQJMSMessage Message(FrameWith({{"message-id", "ID:1"},
                                         {"correlation-id", "c-9"},
                                         {"reply-to", "/queue/r"},
                                         {"destination", "/queue/a"},
                                         {"subscription", "{S}"},
                                         {"content-length", "3"},
                                         {"a=b", "c"}}));
  EXPECT_EQ(Message.GetJMSMessageID(), "ID:1");
  EXPECT_EQ(Message.GetJMSCorrelationID(), "c-9");
  EXPECT_EQ(Message.GetJMSReplyTo(), "/queue/r");

  const auto Properties = Message.GetProperties();
  EXPECT_EQ(Properties->Count(), 7);
  // Property lookup ignores case: "MESSAGE-ID" finds the "message-id" header.
  EXPECT_EQ(Properties->GetString("MESSAGE-ID"), "ID:1");
  EXPECT_EQ(Properties->GetString("destination"), "/queue/a");
  EXPECT_EQ(Properties->GetString("subscription"), "{S}");
  // A property stored from header text can be read as an int; "3" gives 3.
  EXPECT_EQ(Properties->GetInt("content-length"), 3);
  EXPECT_EQ(Properties->GetString("a=b"), "c");
}

TEST(VQJMSMessage, WritesOnlyChangedAttributesInOrder) {
  TVQJMSMessage Message;
  EXPECT_TRUE(HeadersWrittenBy(Message).empty());
  // Setting an attribute to its default writes nothing; only values that differ from the defaults
  // produce headers.
  Message.SetJMSPriority(4);
  Message.SetJMSPersistent(false);
  EXPECT_TRUE(HeadersWrittenBy(Message).empty());

  Message.SetJMSPriority(0);
  // Priority 0 differs from the default 4, so it is written even though it is zero.
  EXPECT_EQ(HeadersWrittenBy(Message), (TStompHeaders{{"priority", "0"}}));

  Message.GetProperties()->SetString("transaction", "{T}");
  Message.SetJMSReplyTo("/queue/r");
  Message.SetJMSPersistent(true);
  Message.SetJMSExpiration(-30);
  Message.SetJMSCorrelationID("c-1");
  // Attribute headers come out sorted by name, whatever order they were set in, and the
  // transaction property follows them before any other property.
  EXPECT_EQ(HeadersWrittenBy(Message), (TStompHeaders{{"correlation-id", "c-1"},
                                                      {"expires", "-30"},
                                                      {"persistent", "true"},
                                                      {"priority", "0"},
                                                      {"reply-to", "/queue/r"},
                                                      {"transaction", "{T}"}}));
}

TEST(VQJMSMessage, WritesEveryOtherPropertyAfterTheAttributes) {
  TVQJMSMessage Message;
  const auto Properties = Message.GetProperties();
  Properties->SetString("str", "text value");
  Properties->SetInt("int", -42);
  // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly, so the expected text shows
  // that longs are formatted from the integer.
  Properties->SetLong("long", 9007199254740993);
  Properties->SetDouble("double", 0.1);
  Properties->SetBoolean("bool", true);
  // Byte 200 prints as 200, so bytes are written as unsigned.
  Properties->SetByte("byte", 200);
  Properties->SetChar("char", 'c');
  // A property named "Transaction" in any case is written right after the attributes, under the
  // lowercase name "transaction".
  Properties->SetString("Transaction", "{T}");
  Message.SetJMSPersistent(true);
  // The label appears nowhere in the expected headers, so it is not sent.
  Message.SetJMSLabel("label");
  EXPECT_EQ(HeadersWrittenBy(Message), (TStompHeaders{{"persistent", "true"},
                                                      {"transaction", "{T}"},
                                                      {"str", "text value"},
                                                      {"int", "-42"},
                                                      {"long", "9007199254740993"},
                                                      {"double", "0.1"},
                                                      {"bool", "true"},
                                                      {"byte", "200"},
                                                      {"char", "c"}}));
}

TEST(VQJMSMessage, WithholdsTheNamesOfProtocolBrokerAndAttributes) {
  TVQJMSMessage Message;
  const auto Properties = Message.GetProperties();
  // These names, in any mix of case, are protocol, broker or attribute headers; properties
  // carrying them are never written, so a property cannot override what the attributes produce.
  for (const char* Name : {"Destination", "CONTENT-LENGTH", "Message-Id", "subscription", "RECEIPT", "Ack", "ID",
                           "timestamp", "Redelivered", "Correlation-ID", "EXPIRES", "Persistent", "PRIORITY",
                           "reply-to"})
    Properties->SetString(Name, "p");
  Properties->SetString("kept", "k");
  // Not sent, so not refused either.
  Properties->SetString("destination", "line\nbreak");
  EXPECT_EQ(HeadersWrittenBy(Message), (TStompHeaders{{"kept", "k"}}));

  Message.SetJMSPriority(2);
  Message.SetJMSReplyTo("/queue/r");
  // Once the matching attributes are set, they are written under their own names, ahead of the
  // remaining property.
  EXPECT_EQ(HeadersWrittenBy(Message), (TStompHeaders{{"priority", "2"}, {"reply-to", "/queue/r"}, {"kept", "k"}}));
}

TEST(VQJMSMessage, RefusesPropertiesThatCannotBeHeaders) {
  const std::string BadName = "cannot be sent: its name holds a colon, line break or NUL byte";
  const std::string BadValue = "cannot be sent: its value holds a line break or NUL byte";
  // Names holding a colon, CR, LF or NUL are refused, as are values holding CR, LF or NUL; the
  // error quotes the name with each control byte shown as \x and two upper-case hex digits.
  EXPECT_EQ(FormatError("a:b", "v"), "Property \"a:b\" " + BadName);
  EXPECT_EQ(FormatError("a\nb", "v"), "Property \"a\\x0Ab\" " + BadName);
  EXPECT_EQ(FormatError("a\r", "v"), "Property \"a\\x0D\" " + BadName);
  EXPECT_EQ(FormatError("a\0b"s, "v"), "Property \"a\\x00b\" " + BadName);
  // An empty name gets its own error text.
  EXPECT_EQ(FormatError("", "v"), "Property \"\" cannot be sent: its name is empty");
  EXPECT_EQ(FormatError("x", "a\nb"), "Property \"x\" " + BadValue);
  EXPECT_EQ(FormatError("x", "a\r"), "Property \"x\" " + BadValue);
  EXPECT_EQ(FormatError("x", "\0"s), "Property \"x\" " + BadValue);
  // The transaction property is checked like any other, even though it is written in a different
  // position.
  EXPECT_EQ(FormatError("transaction", "t\n"), "Property \"transaction\" " + BadValue);
  // Tabs and non-ASCII UTF-8 bytes are allowed in values.
  EXPECT_EQ(FormatError("x", "tab\tand \xC3\xA9"), "no exception");
}

TEST(VQJMSMessage, ReceivedMessageSentAgainKeepsOnlyApplicationHeaders) {
  // A frame as a broker delivers it: its protocol headers must not be echoed back when the message
  // is sent again.
  const TVQJMSMessage Received(FrameWith({{"message-id", "ID:1"},
                                          {"destination", "/queue/a"},
                                          {"subscription", "1"},
                                          {"ack", "ID:1"},
                                          {"content-length", "4"},
                                          {"redelivered", "true"},
                                          {"timestamp", "1000"},
                                          {"priority", "12"},
                                          {"expires", "0"},
                                          {"Transaction", "{T}"},
                                          {"str-prop", "text value"},
                                          {"correlation-id", "c-9"},
                                          {"int-prop", "42"}},
                                         "body"));
  TVQStompFrame Frame;
  Received.WriteToFrame(Frame);
  // Priority 12 was clamped to 9 on receipt and, since it differs from 4, is written; expires 0
  // equals the default and is dropped; the properties keep their header order after the
  // attributes.
  EXPECT_EQ(Frame.GetHeaders(), (TStompHeaders{{"correlation-id", "c-9"},
                                               {"priority", "9"},
                                               {"transaction", "{T}"},
                                               {"str-prop", "text value"},
                                               {"int-prop", "42"}}));
  // The plain message type carries no body, so the received "body" is not written.
  EXPECT_EQ(Frame.GetBody(), "");
}

// A message decoded off the wire reads its headers as they came, repeated and empty ones
// included, and makes its properties only when asked: it must end up as the message made
// from the header list would.
TEST(VQJMSMessage, ReceivedHeadersReadAsTheirListWould) {
  // Each block mixes repeated names, differing case and empty values, which are the cases where
  // the lazy reader and the list-based constructor could disagree.
  const std::string Blocks[] = {
      "message-id:a\nMessage-ID:b\npriority:7\nPRIORITY:\nexpires:5\nexpires:6\npersistent:true\n",
      "timestamp:1000\ntimestamp:\nredelivered:true\nreply-to:/queue/r\ncorrelation-id:c\nx:1\n",
      "priority:12\ntimestamp:2000\npersistent:true\npersistent:false\nreply-to:\ncorrelation-id:c\nx:\n",
  };
  for (const auto& Block : Blocks) {
    SCOPED_TRACE(Block);
    const auto Frame = TVQStompFrame::ParseTaking("MESSAGE\n" + Block + "\nbody\0"s);
    // Copying the parsed headers into a list builds the eagerly read reference message for the
    // same input.
    const TVQJMSMessage FromList{TStompHeaders(Frame->GetHeaders())};
    // FromFrame on a parsed frame is the lazy path under test; each getter below must agree with
    // the reference.
    const auto Received = TVQJMSTextMessage::FromFrame(*Frame);
    EXPECT_EQ(Received->GetJMSMessageID(), FromList.GetJMSMessageID());
    EXPECT_EQ(Received->GetJMSPriority(), FromList.GetJMSPriority());
    EXPECT_EQ(Received->GetJMSExpiration(), FromList.GetJMSExpiration());
    EXPECT_EQ(Received->GetJMSPersistent(), FromList.GetJMSPersistent());
    EXPECT_EQ(Received->GetJMSTimestampMillis(), FromList.GetJMSTimestampMillis());
    EXPECT_EQ(Received->GetJMSTimestamp(), FromList.GetJMSTimestamp());
    EXPECT_EQ(Received->GetJMSRedelivered(), FromList.GetJMSRedelivered());
    EXPECT_EQ(Received->GetJMSReplyTo(), FromList.GetJMSReplyTo());
    EXPECT_EQ(Received->GetJMSCorrelationID(), FromList.GetJMSCorrelationID());
    EXPECT_EQ(Received->PropertyText("x"), FromList.PropertyText("x"));
    // Written headers and property names must also match, so the lazily made property map keeps
    // the same names in the same order.
    EXPECT_EQ(HeadersWrittenBy(*Received), HeadersWrittenBy(FromList));
    EXPECT_EQ(Received->GetProperties()->GetNames(), FromList.GetProperties()->GetNames());
    EXPECT_EQ(Received->GetTextUtf8(), "body");
  }
}

// Properties made on first use, by several threads at once, are made once; changed,
// they are what PropertyText reads from then on.
TEST(VQJMSMessage, ReceivedPropertiesAreMadeOnceAndThenChangeable) {
  // PropertyText reads "SUBSCRIPTION" before any property map exists, so it must already match
  // names without regard to case.
  const auto Frame = TVQStompFrame::ParseTaking("MESSAGE\nsubscription:s1\nk:v\n\n\0"s);
  const auto Received = TVQJMSTextMessage::FromFrame(*Frame);
  EXPECT_EQ(Received->PropertyText("SUBSCRIPTION"), "s1");
  std::vector<std::thread> Readers;
  std::vector<std::string> Read(4);
  for (auto& Value : Read)
    Readers.emplace_back([&Received, &Value] { Value = Received->GetProperties()->GetString("k"); });
  for (auto& Reader : Readers) Reader.join();
  EXPECT_EQ(Read, std::vector<std::string>(4, "v"));
  // Once made, the map holds the values: a change replaces the header value for PropertyText and
  // adds no entry.
  Received->GetProperties()->SetString("subscription", "s2");
  EXPECT_EQ(Received->PropertyText("subscription"), "s2");
  EXPECT_EQ(Received->GetProperties()->Count(), 2);
}

// Attributes are read from the headers on first use: a change made before must stay, and
// threads reading first at once all see the headers' values.
TEST(VQJMSMessage, ReceivedAttributesAreReadOnceAndChangesStay) {
  const auto Frame = [] {
    return TVQStompFrame::ParseTaking("MESSAGE\npriority:7\ntimestamp:1000\nreply-to:/queue/r\n\n\0"s);
  };
  const auto Changed = TVQJMSTextMessage::FromFrame(*Frame());
  // Values set before any read must not be overwritten when the headers are read later.
  Changed->SetJMSPriority(2);
  Changed->SetJMSTimestampMillis(5000);
  EXPECT_EQ(Changed->GetJMSPriority(), 2);
  EXPECT_EQ(Changed->GetJMSTimestampMillis(), 5000);
  EXPECT_EQ(Changed->GetJMSReplyTo(), "/queue/r");
  // reply-to was never set, so it is still read from the header and written; the changed timestamp
  // is not written.
  EXPECT_EQ(HeadersWrittenBy(*Changed), (TStompHeaders{{"priority", "2"}, {"reply-to", "/queue/r"}}));

  const auto Shared = TVQJMSTextMessage::FromFrame(*Frame());
  std::vector<std::thread> Readers;
  std::vector<int64_t> Read(4);
  for (auto& Value : Read)
    Readers.emplace_back([&Shared, &Value] { Value = Shared->GetJMSTimestampMillis() + Shared->GetJMSPriority(); });
  for (auto& Reader : Readers) Reader.join();
  EXPECT_EQ(Read, std::vector<int64_t>(4, 1007));
}

TEST(VQJMSMessage, KindsAnswerOnlyTheirOwnInterface) {
  const std::shared_ptr<IMessage> Plain = std::make_shared<TVQJMSMessage>();
  const std::shared_ptr<IMessage> Text = std::make_shared<TVQJMSTextMessage>();
  const std::shared_ptr<IMessage> Bytes = std::make_shared<TVQJMSBytesMessage>();
  // The plain type implements neither body interface, and each subtype implements only its own.
  EXPECT_FALSE(std::dynamic_pointer_cast<ITextMessage>(Plain));
  EXPECT_FALSE(std::dynamic_pointer_cast<IBytesMessage>(Plain));
  EXPECT_TRUE(std::dynamic_pointer_cast<ITextMessage>(Text));
  EXPECT_FALSE(std::dynamic_pointer_cast<IBytesMessage>(Text));
  EXPECT_TRUE(std::dynamic_pointer_cast<IBytesMessage>(Bytes));
  EXPECT_FALSE(std::dynamic_pointer_cast<ITextMessage>(Bytes));
}

// Known by exact type or, for a subclass, by a cast: either way the very object, whose
// properties read back.
TEST(VQJMSMessage, OfFindsEveryKindAndSubclassAtItsOwnAddress) {
  // A local subclass checks that Of also finds types it cannot know by exact type.
  class TMarkedText : public TVQJMSTextMessage {};
  const std::vector<std::shared_ptr<IMessage>> Messages{
      std::make_shared<TVQJMSMessage>(), std::make_shared<TVQJMSTextMessage>(), std::make_shared<TVQJMSBytesMessage>(),
      std::make_shared<TMarkedText>()};
  for (const auto& Message : Messages) {
    Message->GetProperties()->SetString("mark", "here");
    // Of must return the same object as a dynamic cast, so the property set through the interface
    // reads back from it.
    const TVQJMSMessage* Found = TVQJMSMessage::Of(*Message);
    EXPECT_EQ(Found, std::dynamic_pointer_cast<TVQJMSMessage>(Message).get());
    ASSERT_NE(Found, nullptr);
    EXPECT_EQ(Found->PropertyText("mark"), "here");
  }
}

TEST(VQJMSTextMessage, BodyIsUtf8BothWays) {
  TVQJMSTextMessage Message;
  Message.SetJMSPriority(1);
  Message.SetText(u"\u00E9");
  TVQStompFrame Frame;
  Message.WriteToFrame(Frame);
  // The UTF-16 text is encoded as UTF-8 in the body: U+00E9 becomes two bytes, and the surrogate
  // pair for U+1F600 below becomes one four-byte sequence.
  EXPECT_EQ(Frame.GetBody(), "\xC3\xA9");
  EXPECT_EQ(Frame.GetHeaders(), (TStompHeaders{{"priority", "1"}}));

  Message.SetText(u"\U0001F600");
  // Writing again into the same frame replaces the body instead of appending to it.
  Message.WriteToFrame(Frame);
  EXPECT_EQ(Frame.GetBody(), "\xF0\x9F\x98\x80");

  Message.SetText(u"");
  Message.WriteToFrame(Frame);
  EXPECT_EQ(Frame.GetBody(), "");

  EXPECT_EQ(TVQJMSTextMessage::CreateFromFrame(FrameWith({}, "\xC3\xA9"))->GetText(), u"\u00E9");
  EXPECT_EQ(TVQJMSTextMessage::CreateFromFrame(FrameWith({}, "\xF0\x9F\x98\x80"))->GetText(), u"\U0001F600");
  // Ill-formed bytes are marked, and the rest of the body is kept.
  EXPECT_EQ(TVQJMSTextMessage::CreateFromFrame(FrameWith({}, "\xC3"))->GetText(), u"\uFFFD");
  // Each ill-formed sequence becomes one U+FFFD: the lone "\xC3" before the space and the cut-off
  // "\xE2\x82" before "x" are each replaced, and the characters after them survive.
  EXPECT_EQ(TVQJMSTextMessage::CreateFromFrame(FrameWith({}, "ok\xC3 \xE2\x82x\xC3\xA9"))->GetText(),
            u"ok\uFFFD \uFFFDx\u00E9");
}

TEST(VQJMSTextMessage, Utf8TextGoesInAndOutUnchanged) {
  TVQJMSTextMessage Message;
  // The std::string overload takes UTF-8 directly; GetTextUtf8 and the written body return the
  // same bytes.
  Message.SetText(std::string("caf\xC3\xA9 \xF0\x9F\x98\x80"));
  EXPECT_EQ(Message.GetText(), u"caf\u00E9 \U0001F600");
  EXPECT_EQ(Message.GetTextUtf8(), "caf\xC3\xA9 \xF0\x9F\x98\x80");
  TVQStompFrame Frame;
  Message.WriteToFrame(Frame);
  EXPECT_EQ(Frame.GetBody(), "caf\xC3\xA9 \xF0\x9F\x98\x80");
  // Ill-formed input is marked where it is wrong, not dropped whole.
  Message.SetText(std::string("a\xFFz"));
  // The invalid byte 0xFF becomes the three-byte UTF-8 encoding of U+FFFD.
  EXPECT_EQ(Message.GetTextUtf8(), "a\xEF\xBF\xBDz");
  EXPECT_EQ(Message.GetText(), u"a\uFFFDz");
  EXPECT_EQ(TVQJMSTextMessage::CreateFromFrame(FrameWith({}, "\xC3\xA9"))->GetTextUtf8(), "\xC3\xA9");
  // A sequence cut off by the end of the body is replaced in the same way.
  EXPECT_EQ(TVQJMSTextMessage::CreateFromFrame(FrameWith({}, "x\xE2\x82"))->GetTextUtf8(), "x\xEF\xBF\xBD");
  // UTF-8 cannot carry a lone surrogate: the text kept is the one that would travel.
  Message.SetText(u"a\xD800z");
  // The lone surrogate is replaced on SetText, so GetText already returns what would be sent.
  EXPECT_EQ(Message.GetText(), u"a\uFFFDz");
  Message.SetText(u"\U0001F600!");
  // A valid surrogate pair is kept as it is.
  EXPECT_EQ(Message.GetText(), u"\U0001F600!");
}

TEST(VQJMSTextMessage, CreateFromFrameReadsHeaders) {
  // CreateFromFrame reads the attributes, the properties and the decoded body in one call.
  const auto Message = TVQJMSTextMessage::CreateFromFrame(FrameWith({{"priority", "8"}, {"x", "y"}}, "hi"));
  EXPECT_EQ(Message->GetJMSPriority(), 8);
  EXPECT_EQ(Message->GetProperties()->GetString("x"), "y");
  EXPECT_EQ(Message->GetText(), u"hi");
}

TEST(VQJMSBytesMessage, BodyIsUnchangedBothWays) {
  // The body holds a NUL, 0xFF, a line break and a truncated UTF-8 lead byte, none of which the
  // bytes message may alter.
  const std::string Body = "\0\xFF\n\xC3 x"s;
  const auto Message =
      TVQJMSBytesMessage::CreateFromFrame(FrameWith({{"content-length", "6"}, {"expires", "9"}}, Body));
  // content-length 6 matches the body size, and GetContent returns the body byte for byte.
  EXPECT_EQ(Message->GetContent(), Body);
  EXPECT_EQ(Message->GetJMSExpiration(), 9);

  TVQStompFrame Frame;
  Message->WriteToFrame(Frame);
  EXPECT_EQ(Frame.GetBody(), Body);
  // The client adds content-length itself when it sends.
  EXPECT_EQ(Frame.GetHeaders(), (TStompHeaders{{"expires", "9"}}));
}
