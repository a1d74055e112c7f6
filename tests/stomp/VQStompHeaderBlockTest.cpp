#include <vqstomp/VQStompHeaderBlock.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include <vqstomp/VQStompFrame.h>

using namespace vq;
using namespace std::string_literals;

namespace {

// Headers as a broker may send them: a few names in any letter case, repeated, some
// values empty.
std::vector<TStompHeaderItem> RandomHeaders(std::mt19937& Random) {
  static const std::string Names[] = {"message-id", "Message-ID", "destination", "subscription", "x", "X", "p"};
  std::uniform_int_distribution<size_t> Count(0, 40);
  std::uniform_int_distribution<size_t> Pick(0, std::size(Names) - 1);
  std::uniform_int_distribution<int> Value(0, 5);
  std::vector<TStompHeaderItem> Headers(Count(Random));
  for (auto& Header : Headers) {
    const int Chosen = Value(Random);
    Header = {Names[Pick(Random)], Chosen == 0 ? "" : "v" + std::to_string(Chosen)};
  }
  return Headers;
}

}  // namespace

// The block answers by the header list's rules, which a list filled by StoreHeader
// keeps: the last value of a name counts, an empty one removes it; in place or past
// the places kept in the block, with few headers or with the index of many.
TEST(VQStompHeaderBlock, AnswersAsTheHeaderListWould) {
  std::mt19937 Random(20261213);
  for (int Round = 0; Round < 500; ++Round) {
    const auto Came = RandomHeaders(Random);
    TStompHeaders Expected;
    std::string Lines = "MESSAGE\n";
    for (const auto& Header : Came) {
      StoreHeader(Expected, Header.Name, Header.Value);
      Lines += Header.Name + ":" + Header.Value + "\n";
    }
    // Filled by copying each header, and from the lines they stand in, copied once.
    TStompHeaderBlock Copied;
    TStompHeaderBlock Kept;
    Copied.Restart();
    Kept.Restart();
    size_t Line = Lines.find('\n') + 1;
    for (const auto& Header : Came) {
      Copied.Add(Header.Name, Header.Value);
      const std::string_view Within = std::string_view(Lines).substr(Line);
      Kept.AddWithin(Lines, Within.substr(0, Header.Name.size()),
                     Within.substr(Header.Name.size() + 1, Header.Value.size()));
      Line += Header.Name.size() + Header.Value.size() + 2;
    }
    Kept.KeepLines(std::exchange(Lines, std::string(Lines.size(), '?')));
    for (const TStompHeaderBlock* Block : {&Copied, &Kept}) {
      ASSERT_EQ(Block->Count(), Came.size());
      for (size_t I = 0; I < Came.size(); ++I) {
        EXPECT_EQ((*Block)[I].Name, Came[I].Name);
        EXPECT_EQ((*Block)[I].Value, Came[I].Value);
      }
      ASSERT_EQ(Block->Collect(), Expected) << "round " << Round;
      for (const std::string Name : {"MESSAGE-ID", "destination", "x", "p", "absent"}) {
        const auto Found = FindHeader(Expected, Name);
        EXPECT_EQ(Block->Find(Name), Found == Expected.end() ? "" : Found->Value) << Name << ", round " << Round;
      }
    }
  }
}

TEST(VQStompHeaderBlock, MovedBlockTakesEverythingAndLeavesNone) {
  TStompHeaderBlock Block;
  for (int I = 0; I < 12; ++I) Block.Add("h" + std::to_string(I), "v" + std::to_string(I));
  const TStompHeaderBlock Copy = Block;
  TStompHeaderBlock Moved = std::move(Block);
  EXPECT_EQ(Block.Count(), 0u);  // a moved block is left empty
  EXPECT_TRUE(Block.Collect().empty());
  EXPECT_EQ(Moved.Collect(), Copy.Collect());
  EXPECT_EQ(Moved.Find("H11"), "v11");
  Block = std::move(Moved);
  EXPECT_EQ(Block[11].Value, "v11");
  EXPECT_EQ(Moved.Count(), 0u);
}

// A decoded frame keeps its headers as they came until they are asked for as a list or
// changed; either way it answers the same.
TEST(VQStompHeaderBlock, DecodedFrameAnswersFromItsBlockUntilChanged) {
  const auto Frame = TVQStompFrame::ParseTaking("MESSAGE\na:1\nb:2\nA:3\nb:\nc\\cd:e\\nf\n\nbody\0"s,
                                                TStompFrameRules::Of(TStompVersion::V1_1));
  ASSERT_TRUE(Frame->HasHeaderBlock());
  EXPECT_EQ(Frame->GetHeader("a"), "3");
  EXPECT_EQ(Frame->GetHeader("B"), "");
  EXPECT_EQ(Frame->GetHeader("c:d"), "e\nf") << "unescaped";
  EXPECT_EQ(Frame->GetHeaders(), (TStompHeaders{{"A", "3"}, {"c:d", "e\nf"}}));
  EXPECT_EQ(Frame->HeaderCount(), 2);
  EXPECT_TRUE(Frame->HasHeaderBlock()) << "a list asked for changes nothing";

  Frame->SetHeader("a", "changed");
  EXPECT_FALSE(Frame->HasHeaderBlock());
  EXPECT_EQ(Frame->GetHeader("a"), "changed");
  EXPECT_EQ(Frame->Output(), "MESSAGE\na:changed\nc:d:e\nf\n\nbody\0\n"s);

  const auto Again = TVQStompFrame::ParseTaking("MESSAGE\nx:1\n\n\0"s);
  const TStompHeaderBlock Taken = Again->TakeHeaderBlock();
  EXPECT_EQ(Taken.Find("x"), "1");
  EXPECT_FALSE(Again->HasHeaderBlock());
  EXPECT_EQ(Again->HeaderCount(), 0);
  EXPECT_EQ(Again->GetHeader("x"), "");
}
