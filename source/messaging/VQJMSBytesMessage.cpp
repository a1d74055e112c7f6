/*
 * Makes a bytes message from a received STOMP frame, whose body becomes the content, and writes
 * such a message back into a frame: the base class does the headers, this file the body.
 */
#include <vqstomp/VQJMSBytesMessage.h>

#include <vqstomp/VQStompFrame.h>

namespace vq {

TVQJMSBytesMessage::TVQJMSBytesMessage() = default;

std::shared_ptr<IBytesMessage> TVQJMSBytesMessage::CreateFromFrame(const IStompFrame& Frame) {
  auto Message = std::make_shared<TVQJMSBytesMessage>(Frame);
  Message->SetContent(Frame.GetBody());
  return Message;
}

// Takes a mutable frame, unlike CreateFromFrame; the headers come through WithHeadersOf and the
// content through BodyOf.
std::shared_ptr<TVQJMSBytesMessage> TVQJMSBytesMessage::FromFrame(IStompFrame& Frame) {
  auto Message = WithHeadersOf<TVQJMSBytesMessage>(Frame);
  Message->SetContent(BodyOf(Frame));
  return Message;
}

void TVQJMSBytesMessage::WriteToFrame(IStompFrame& Frame) const {
  TVQJMSMessage::WriteToFrame(Frame);
  Frame.SetBody(FContent);
}

}  // namespace vq
