/*
 * Keeps a text message's body as UTF-8 and converts it to UTF-16 when read. The UTF-8 setter and
 * both frame readers pass the body through WellFormedUtf8. Messages built from a frame take its
 * headers first, then its body.
 */
#include <vqstomp/VQJMSTextMessage.h>

#include "support/VQUnicode.h"

namespace vq {

TVQJMSTextMessage::TVQJMSTextMessage() = default;

std::shared_ptr<ITextMessage> TVQJMSTextMessage::CreateFromFrame(const IStompFrame& Frame) {
  return WithText(std::make_shared<TVQJMSTextMessage>(Frame), Frame.GetBody());
}

std::shared_ptr<TVQJMSTextMessage> TVQJMSTextMessage::FromFrame(IStompFrame& Frame) {
  // BodyOf moves the body out of a TVQStompFrame, leaving that frame without it, whereas
  // CreateFromFrame copies.
  return WithText(WithHeadersOf<TVQJMSTextMessage>(Frame), BodyOf(Frame));
}

std::shared_ptr<TVQJMSTextMessage> TVQJMSTextMessage::WithText(std::shared_ptr<TVQJMSTextMessage> Message,
                                                               std::string Utf8) {
  Message->FText = WellFormedUtf8(std::move(Utf8));
  return Message;
}

void TVQJMSTextMessage::SetText(const std::u16string& Value) { FText = Utf16ToUtf8(Value); }

std::u16string TVQJMSTextMessage::GetText() const { return Utf8ToUtf16Replacing(FText); }

void TVQJMSTextMessage::SetText(const std::string& Utf8) { FText = WellFormedUtf8(Utf8); }

void TVQJMSTextMessage::WriteToFrame(IStompFrame& Frame) const {
  // Headers go first: a refused property throws before the body is set.
  TVQJMSMessage::WriteToFrame(Frame);
  Frame.SetBody(FText);
}

}  // namespace vq
