// Parse must take any text: a frame, or an exception of the library's own, never a crash.
// A decoded frame answers for a header from the headers as they came and makes its list
// from them: both must give the same value for every name.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <vqstomp/VQStompFrame.h>

namespace {

void CheckAnswersAgree(const vq::TVQStompFrame& Frame) {
  const vq::TStompHeaders List = Frame.GetHeaders();
  for (const auto& Header : List)
    if (Frame.GetHeader(Header.Name) != Header.Value) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  try {
    const std::string_view Text(reinterpret_cast<const char*>(Data), Size);
    const auto Frame = vq::TVQStompFrame::Parse(Text);
    (void)Frame->Output();
    CheckAnswersAgree(static_cast<const vq::TVQStompFrame&>(*Frame));
    CheckAnswersAgree(*vq::TVQStompFrame::ParseTaking(std::string(Text), vq::TStompFrameRules::Of(vq::TStompVersion::V1_2)));
  } catch (const vq::Exception&) {
  }
  return 0;
}
