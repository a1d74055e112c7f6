/*
 * Tests TVQCommAdapterIndy against a scripted STOMP peer on loopback, with TVQStompFrameReader
 * deciding where frames end. The fixture connects the adapter to the peer, writes CONNECT from
 * OnConnected, and records delivered frames and log lines in locked recorders, since deliveries
 * may come from the adapter's read thread. The tests cover frame cutting by synchronous
 * ReceiveFrame and by the background read thread, timeouts, size limits, failures that end
 * reading, concurrent writes, and connect and disconnect order. They also cover deliveries routed
 * to the main thread through CheckSynchronize, and TReceiveBuffer's growth and hand-over on its
 * own.
 */
#include "transport/VQCommAdapterIndy.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <vqstomp/VQLogger.h>
#include <vqstomp/VQStompTypes.h>

#include "ScriptedPeer.h"
#include "TestSupport.h"
#include "stomp/VQStompFrameReader.h"
#include "support/VQUnicode.h"
#include "transport/VQSynchronize.h"

using namespace vq;
using namespace std::string_literals;
using namespace std::string_view_literals;
using vq::test::TScriptedPeer;
using vq::test::WaitUntil;

namespace {

// Written by each OnConnected handler; tests skip this many bytes when they check what the peer
// received.
const std::string ConnectFrame = "CONNECT\naccept-version:1.0\n\n\0\n"s;

// A locked list: handlers add on the read thread while the test reads, and Items hands back a copy
// so callers can iterate without holding the lock.
template <class T>
class TRecorder {
public:
  void Add(T Item) {
    std::lock_guard Guard(FLock);
    FItems.push_back(std::move(Item));
  }
  std::vector<T> Items() const {
    std::lock_guard Guard(FLock);
    return FItems;
  }
  size_t Count() const { return Items().size(); }
  void Clear() {
    std::lock_guard Guard(FLock);
    FItems.clear();
  }

private:
  mutable std::mutex FLock;
  std::vector<T> FItems;
};

struct TLogLine {
  std::string Text;
  TLogLevel Level;
  // The defaulted comparison matches text and level together, so Logged needs both to agree.
  bool operator==(const TLogLine&) const = default;
};

class TCommAdapterIndyTest : public ::testing::Test {
protected:
  void SetUp() override {
    Logger->SetConsoleOutput(false);
    // Messages arrive as UTF-16 and are stored as UTF-8, so tests compare against plain string
    // literals.
    Logger->SetOnLog([this](const std::u16string& Msg, TLogLevel Level) { Log.Add({Utf16ToUtf8(Msg), Level}); });
    Adapter.SetLogger(Logger);
    Adapter.SetFrameBoundary(&Reader);
    Adapter.SetHost("127.0.0.1");
    Adapter.SetPort(Peer.Port());
    Adapter.SetOnConnected([](IStompCommAdapter& Sender) { Sender.Write(ConnectFrame); });
    Adapter.SetOnDataAvailable([this](IStompCommAdapter&, std::string_view Data) { Frames.Add(std::string(Data)); });
    // The peer answers CONNECT with its own CONNECTED frame, which Connect below expects.
    Peer.SetAutoConnected(true);
  }

  // Connects and forgets the CONNECTED frame.
  void Connect() {
    Adapter.Connect();
    // The CONNECTED frame has already been delivered by the time Adapter.Connect returns.
    ASSERT_EQ(Frames.Items(), std::vector{"CONNECTED\nsession:scripted-peer\n\n\0"s});
    Frames.Clear();
  }

  // Polls the log until an exact line appears at the given level, which defaults to llError.
  bool Logged(const std::string& Text, TLogLevel Level = llError) {
    return WaitUntil([&] {
      for (const TLogLine& Line : Log.Items())
        if (Line == TLogLine{Text, Level}) return true;
      return false;
    });
  }

  TScriptedPeer Peer;
  std::shared_ptr<TSimpleLogger> Logger = std::make_shared<TSimpleLogger>();
  TRecorder<std::string> Frames;
  TRecorder<TLogLine> Log;
  TVQStompFrameReader Reader;
  TVQCommAdapterIndy Adapter;  // last: its read thread delivers into the members above
};

struct TFramingCase {
  std::string Wire;
  std::vector<std::string> Frames;
};

// Bytes on the wire and the frame texts they must be delivered as: from the command to
// the NUL, whatever pads the frames apart.
const std::vector<TFramingCase> FramingCases = {
    {"MESSAGE\ncontent-length:5\n\nab\0\nc\0\n"s, {"MESSAGE\ncontent-length:5\n\nab\0\nc\0"s}},
    {"MESSAGE\n\nbody\0\nMESSAGE\n\nnext\0\n"s, {"MESSAGE\n\nbody\0"s, "MESSAGE\n\nnext\0"s}},
    {"\n\r\n\nMESSAGE\na:b\n\nx\0"s, {"MESSAGE\na:b\n\nx\0"s}},
    {"MESSAGE\nx-content-length:9\nContent-Length:3\n\nab\0\0\n"s,
     {"MESSAGE\nx-content-length:9\nContent-Length:3\n\nab\0\0"s}},
    {"RECEIPT\nreceipt-id:1 \n\n\0\nMESSAGE\ncontent-length:0\n\n\0\n"s,
     {"RECEIPT\nreceipt-id:1 \n\n\0"s, "MESSAGE\ncontent-length:0\n\n\0"s}},
    // STOMP 1.0 needs no line end after the NUL: the frame is whole without it.
    {"MESSAGE\ncontent-length:2\n\nab\0"s, {"MESSAGE\ncontent-length:2\n\nab\0"s}},
};

}  // namespace

TEST_F(TCommAdapterIndyTest, ReceiveFrameCutsWholeFramesOutOfTheStream) {
  Connect();
  for (const TFramingCase& Case : FramingCases) {
    Peer.Send(Case.Wire);
    // One ReceiveFrame per expected frame, each delivering a single frame; padding line ends
    // before and after frames never show up in what is delivered.
    for (size_t Index = 0; Index < Case.Frames.size(); ++Index) ASSERT_TRUE(Adapter.ReceiveFrame(20000));
    EXPECT_EQ(Frames.Items(), Case.Frames);
    Frames.Clear();
  }
}

// Large frames, counted or not, leave the buffer whole, and the frame packed right after
// each of them is kept.
TEST_F(TCommAdapterIndyTest, LargeFramesAndTheirNeighboursArriveWhole) {
  Connect();
  // 3145728 is 3 * 1024 * 1024, so the announced length equals the body exactly.
  const std::string Counted = "MESSAGE\ncontent-length:3145728\n\n" + std::string(3 * 1024 * 1024, 'c') + "\0"s;
  const std::string Uncounted = "MESSAGE\n\n" + std::string(2 * 1024 * 1024, 'u') + "\0"s;
  const std::string Small = "MESSAGE\n\nsmall\0"s;
  // More than the socket buffers hold: the peer sends while the adapter reads.
  std::thread Sender([&] { Peer.Send(Counted + "\n" + Small + Uncounted + Small); });
  // Four frames: Counted, a padding line end, then Small packed right behind it; Uncounted
  // directly after that, then Small again.
  for (int Frame = 0; Frame < 4; ++Frame) EXPECT_TRUE(Adapter.ReceiveFrame(20000));
  Sender.join();
  // EXPECT_TRUE on the comparison keeps a failure from printing megabytes of frame text.
  EXPECT_TRUE(Frames.Items() == (std::vector<std::string>{Counted, Small, Uncounted, Small}));
}

TEST(TReceiveBuffer, GrowsOnceToAKnownSizeAndHandsLargeRunsOver) {
  TReceiveBuffer Buffer;
  constexpr size_t Whole = 3 * 1024 * 1024;
  // The second argument announces the whole run's size, so the first Reserve can grow to it once.
  char* const Start = Buffer.Reserve(1000, Whole);
  for (size_t Filled = 0; Filled < Whole; Filled += 1000) {
    // 3145728 bytes in 1000-byte steps: 3145 full chunks, then a last one of 728.
    char* const Room = Buffer.Reserve(std::min<size_t>(1000, Whole - Filled), Whole);
    ASSERT_EQ(Room, Start + Filled) << "no second growth";
    std::memset(Room, static_cast<char>('a' + Filled % 26), std::min<size_t>(1000, Whole - Filled));
    Buffer.Commit(std::min<size_t>(1000, Whole - Filled));
  }
  // Four more bytes land behind the full run, as the start of a next frame would.
  std::memcpy(Buffer.Reserve(4), "next", 4);
  Buffer.Commit(4);
  std::string Text;
  Buffer.Take(Whole, Text);
  ASSERT_EQ(Text.size(), Whole);
  EXPECT_EQ(Text[0], 'a');
  // The last byte was written in the chunk starting at 3145000, and 3145000 % 26 is 14, so it is
  // 'o'.
  EXPECT_EQ(Text[Whole - 1], static_cast<char>('a' + (Whole - 1) / 1000 * 1000 % 26));
  EXPECT_EQ(Buffer.Unread(), "next");
  Buffer.Take(4, Text);
  EXPECT_EQ(Text, "next");
  EXPECT_TRUE(Buffer.Unread().empty());

  // Frames a few bytes apart (a longer message id) get storage of one size, so that each can
  // reuse the storage of the one before last.
  const auto StorageOf = [](size_t Size) {
    TReceiveBuffer Frames;
    std::memset(Frames.Reserve(Size, Size), 'x', Size);
    Frames.Commit(Size);
    std::string Frame;
    Frames.Take(Size, Frame);
    EXPECT_EQ(Frame.size(), Size);
    return Frame.capacity();
  };
  // Sizes 1048826 and 1048827 must get the same capacity.
  EXPECT_EQ(StorageOf(1024 * 1024 + 250), StorageOf(1024 * 1024 + 251));
}

TEST_F(TCommAdapterIndyTest, ReadThreadDeliversSplitAndPackedFramesOnceInOrder) {
  Connect();
  Adapter.StartReceiving();
  EXPECT_TRUE(Adapter.IsReceiving());
  // The chunks split the command, a header value and the body, and the last chunk packs the NUL's
  // line end together with two further frames.
  Peer.SendChunks({"MES", "SAGE\ndestination:/q", "ueue/a\n", "\nhel", "lo", "\0"s,
                   "\nMESSAGE\n\nsecond\0\nMESSAGE\n\nthird\0\n"s});
  ASSERT_TRUE(WaitUntil([&] { return Frames.Count() == 3; }));
  EXPECT_EQ(Frames.Items(), (std::vector<std::string>{"MESSAGE\ndestination:/queue/a\n\nhello\0"s,
                                                      "MESSAGE\n\nsecond\0"s, "MESSAGE\n\nthird\0"s}));
}

TEST_F(TCommAdapterIndyTest, ATimeOutNeverLosesOrSplitsAFrame) {
  Connect();
  EXPECT_FALSE(Adapter.ReceiveFrame(30));
  Peer.Send("\n");
  // A lone line end is padding, not a frame, so the wait still times out.
  EXPECT_FALSE(Adapter.ReceiveFrame(30));

  // With 60 ms between chunks, the 10 ms waits time out in the middle of the frame; the bytes read
  // so far must survive each timeout, and the frame must arrive once, whole.
  std::thread Sender([&] { Peer.SendChunks({"MESSAGE\n", "\nwhole", " body\0"s}, std::chrono::milliseconds(60)); });
  while (!Adapter.ReceiveFrame(10)) {
  }
  Sender.join();
  EXPECT_EQ(Frames.Items(), std::vector{"MESSAGE\n\nwhole body\0"s});

  std::atomic<bool> Started{false};
  bool Delivered = false;
  std::thread Receiver([&] {
    Started = true;
    // This call may start before the frame is sent; the test still expects it to return true with
    // that frame.
    Delivered = Adapter.ReceiveFrame(0);
  });
  ASSERT_TRUE(WaitUntil([&] { return Started.load(); }));
  Peer.Send("MESSAGE\n\nlate\0"s);
  Receiver.join();
  EXPECT_TRUE(Delivered);
  EXPECT_EQ(Frames.Items().back(), "MESSAGE\n\nlate\0"s);
}

// A frame over the limit fails as soon as it announces or reaches it, before its bytes
// are held; below the limit a long body needs no content-length.
TEST_F(TCommAdapterIndyTest, FramesOverTheSizeLimitFailAtOnce) {
  // 16385 bytes of body without a content-length, under the default limit.
  const std::string Body(16385, 'b');
  Connect();
  Peer.Send("MESSAGE\n\n" + Body + "\0"s);
  ASSERT_TRUE(Adapter.ReceiveFrame(20000));
  EXPECT_EQ(Frames.Items().back(), "MESSAGE\n\n" + Body + "\0"s);

  Reader.SetMaxFrameSize(1000);
  // The announced length is over the 1000 set above, so the error comes from the header alone,
  // before any body arrives.
  Peer.Send("MESSAGE\ncontent-length:2147483647\n\n");
  EXPECT_EQ(vq::test::ErrorOf<EIdUntrustedStream>([&] { Adapter.ReceiveFrame(20000); }),
            "A frame from the broker holds more than 1000 bytes, the largest allowed");
  // After the untrusted-stream error the connection is dropped, and the next call fails on the
  // socket.
  EXPECT_THROW(Adapter.ReceiveFrame(20000), EIdSocketError) << "nothing more is read from that stream";
}

// However the bytes come, a wait ends in time and a frame is delivered once, whole.
TEST_F(TCommAdapterIndyTest, ATrickledFrameNeverHoldsAWaitUp) {
  Connect();
  // 80 bytes sent one per 10 ms, about 0.8 s, so several 100 ms waits must time out before the
  // frame is whole, and none may run near 3 s.
  const std::string Frame = "MESSAGE\nslow:" + std::string(60, 's') + "\n\nbody\0"s;
  std::vector<std::string> Bytes;
  for (const char Byte : Frame) Bytes.emplace_back(1, Byte);
  std::thread Trickle([&] { Peer.SendChunks(Bytes, std::chrono::milliseconds(10)); });
  int Waits = 0;
  for (bool Delivered = false; !Delivered; ++Waits) {
    const auto Start = std::chrono::steady_clock::now();
    Delivered = Adapter.ReceiveFrame(100);
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(3));
  }
  Trickle.join();
  EXPECT_GT(Waits, 1);
  EXPECT_EQ(Frames.Items(), std::vector{Frame});
}

enum class TPeerEnd { Stay, Close, Reset };

struct TFailureCase {
  std::string Name;
  std::string Sent;
  TPeerEnd End;
  std::string Logged;
};

// Named in test listings by its name, not its bytes.
void PrintTo(const TFailureCase& Case, std::ostream* Out) { *Out << Case.Name; }

class TBackgroundFailureTest : public TCommAdapterIndyTest, public ::testing::WithParamInterface<TFailureCase> {};

// For each case the read thread logs the failure with the adapter's prefix, stops, and delivers
// nothing.
TEST_P(TBackgroundFailureTest, IsLoggedAndEndsTheReadThreadWithoutADelivery) {
  Connect();
  Adapter.StartReceiving();
  Peer.Send(GetParam().Sent);
  if (GetParam().End == TPeerEnd::Close) Peer.Close();
  if (GetParam().End == TPeerEnd::Reset) Peer.Reset();
  EXPECT_TRUE(Logged("TVQCommAdapterIndy: " + GetParam().Logged));
  EXPECT_TRUE(WaitUntil([&] { return !Adapter.IsReceiving(); }));
  EXPECT_EQ(Frames.Count(), 0u);
}

// The mid-frame cases send 12 bytes, "MESSAGE", two line ends and "hal". 104 is ECONNRESET on
// Linux, which the log text shows next to its strerror text.
INSTANTIATE_TEST_SUITE_P(
    TCommAdapterIndy, TBackgroundFailureTest,
    ::testing::Values(TFailureCase{"ClosedBetweenFrames", "", TPeerEnd::Close, "Connection Closed Gracefully."},
                      TFailureCase{"ClosedMidFrame", "MESSAGE\n\nhal", TPeerEnd::Close,
                                   "The connection was closed in the middle of a frame (12 bytes of it unread)"},
                      TFailureCase{"ResetBetweenFrames", "", TPeerEnd::Reset,
                                   "Socket Error # 104\r\n" + std::string(std::strerror(ECONNRESET))},
                      TFailureCase{"ResetMidFrame", "MESSAGE\n\nhal", TPeerEnd::Reset,
                                   "Socket Error # 104\r\n" + std::string(std::strerror(ECONNRESET))},
                      TFailureCase{"NegativeContentLength", "MESSAGE\ncontent-length:-1\n\n", TPeerEnd::Stay,
                                   "Invalid content-length \"-1\": not a plain non-negative decimal number; the "
                                   "stream cannot be trusted"}),
    [](const auto& Info) { return Info.param.Name; });

// A handler's exception is logged with its own text, and the read thread goes on to deliver the
// next frame.
TEST_F(TCommAdapterIndyTest, AFailingHandlerIsLoggedAndReceivingGoesOn) {
  Adapter.SetOnDataAvailable([this](IStompCommAdapter&, std::string_view Data) {
    Frames.Add(std::string(Data));
    if (Data.starts_with("ERROR")) throw EVQStompError("broker said no");
  });
  Connect();
  Adapter.StartReceiving();
  Peer.Send("ERROR\nmessage:no\n\n\0\nMESSAGE\n\nafter\0\n"s);
  EXPECT_TRUE(Logged("TVQCommAdapterIndy: broker said no"));
  ASSERT_TRUE(WaitUntil([&] { return Frames.Count() == 2; }));
  EXPECT_EQ(Frames.Items().back(), "MESSAGE\n\nafter\0"s);
  EXPECT_TRUE(Adapter.IsReceiving());
}

// Whole frames, or frames written in parts (head, body, end), never interleave.
TEST_F(TCommAdapterIndyTest, ConcurrentWritesArriveWholeOneAfterTheOther) {
  Connect();
  constexpr int FramesPerThread = 16;
  // "SEND\n\n" is six bytes, so byte 6 is the first body byte, and its fill tells which thread
  // wrote the frame.
  auto Frame = [](char Fill) { return "SEND\n\n" + std::string(256 * 1024, Fill) + "\0\n"s; };
  auto WriteAll = [&](char Fill) {
    for (int Index = 0; Index < FramesPerThread; ++Index) {
      // Thread 'a' writes whole frames while thread 'b' writes three parts each; both must reach
      // the peer unbroken.
      if (Fill == 'a') {
        Adapter.Write(Frame(Fill));
        continue;
      }
      const std::string Body(256 * 1024, Fill);
      const std::string_view Parts[] = {"SEND\n\n", Body, "\0\n"sv};
      Adapter.WriteParts(Parts);
    }
  };
  std::thread First(WriteAll, 'a');
  std::thread Second(WriteAll, 'b');
  First.join();
  Second.join();
  // Both ways produce the same bytes per frame, so the total is CONNECT plus 32 equal frames.
  const size_t Total = ConnectFrame.size() + 2 * FramesPerThread * Frame('a').size();
  ASSERT_TRUE(Peer.WaitForReceived([&](const std::string& Received) { return Received.size() >= Total; }));
  std::string Received = Peer.Received().substr(ConnectFrame.size());
  int Seen = 0;
  for (; !Received.empty(); ++Seen) {
    // The frame is rebuilt from its fill byte and must match in full, so any interleaving of the
    // two threads fails here.
    const std::string Expected = Frame(Received[6]);
    ASSERT_EQ(Received.substr(0, Expected.size()), Expected) << "frame " << Seen;
    Received.erase(0, Expected.size());
  }
  EXPECT_EQ(Seen, 2 * FramesPerThread);
}

TEST_F(TCommAdapterIndyTest, ConnectFailsBeforeTheNetworkWithoutHostOrPortAndOnRefusal) {
  bool Notified = false;
  Adapter.SetOnConnected([&](IStompCommAdapter& Sender) {
    Notified = true;
    Sender.Write(ConnectFrame);
  });
  Adapter.SetHost("");
  // An empty host, then port 0, are both rejected before any socket is opened.
  EXPECT_THROW(Adapter.Connect(), EVQCommError);
  Adapter.SetHost("127.0.0.1");
  Adapter.SetPort(0);
  EXPECT_THROW(Adapter.Connect(), EVQCommError);

  // A bound socket that does not listen refuses connections.
  const int Bound = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Length = sizeof Address;
  // Port 0 makes the kernel pick a free port, and getsockname reads it back.
  ASSERT_EQ(bind(Bound, reinterpret_cast<sockaddr*>(&Address), Length), 0);
  ASSERT_EQ(getsockname(Bound, reinterpret_cast<sockaddr*>(&Address), &Length), 0);
  Adapter.SetPort(ntohs(Address.sin_port));
  try {
    Adapter.Connect();
    ADD_FAILURE() << "connected to a port nobody listens on";
  } catch (const EIdSocketError& Error) {
    // 111 is ECONNREFUSED on Linux; the message puts the number, a CRLF, then the strerror text.
    EXPECT_EQ(Error.GetLastError(), 111);
    EXPECT_EQ(Error.what(), "Socket Error # 111\r\n"s + std::strerror(ECONNREFUSED));
  }
  close(Bound);
  // Failed connects never call OnConnected.
  EXPECT_FALSE(Notified);
  EXPECT_FALSE(Adapter.Connected());
  EXPECT_THROW(Adapter.ReceiveFrame(0), EIdConnClosedGracefully);

  Adapter.SetPort(Peer.Port());
  // The same adapter connects normally once the port is right, despite the earlier failures.
  Adapter.Connect();
  EXPECT_TRUE(Notified);
  EXPECT_TRUE(Peer.WaitForReceived(ConnectFrame));
}

TEST_F(TCommAdapterIndyTest, AfterThePeerClosedBufferedFramesAreReadThenEverythingFails) {
  EXPECT_FALSE(Adapter.Connected());
  Connect();
  EXPECT_TRUE(Adapter.Connected());
  Peer.Send("MESSAGE\n\nlast\0\n"s);
  Peer.Close();
  // Still connected, because the last frame is still unread.
  EXPECT_TRUE(Adapter.Connected());
  ASSERT_TRUE(Adapter.ReceiveFrame(0));
  // Once the buffered frame is taken and the end is seen, Connected turns false.
  EXPECT_TRUE(WaitUntil([&] { return !Adapter.Connected(); }));
  EXPECT_THROW(Adapter.ReceiveFrame(0), EIdConnClosedGracefully);
  EXPECT_THROW(
      try { Adapter.Write("SEND\n\n\0"s); } catch (const EIdConnClosedGracefully& Error) {
        EXPECT_STREQ(Error.what(), "Connection Closed Gracefully.");
        throw;
      },
      EVQCommError);
}

// Holds a reader inside Measure, with the read lock and bytes left in the socket, as a
// reader not yet scheduled since they came would be.
class TGatedBoundary : public IFrameBoundary {
public:
  explicit TGatedBoundary(IFrameBoundary& Inner) : FInner(Inner) {}
  // Signals that it is held, then blocks until Open or for up to 60 s, and only then measures with
  // the real boundary.
  TFrameExtent Measure(std::string_view Unread) override {
    std::unique_lock Guard(FLock);
    FHeld = true;
    FChanged.notify_all();
    FChanged.wait_for(Guard, std::chrono::seconds(60), [this] { return FOpen; });
    return FInner.Measure(Unread);
  }
  void Restart() override { FInner.Restart(); }
  bool WaitHeld() {
    std::unique_lock Guard(FLock);
    return FChanged.wait_for(Guard, std::chrono::seconds(20), [this] { return FHeld; });
  }
  void Open() {
    std::lock_guard Guard(FLock);
    FOpen = true;
    FChanged.notify_all();
  }

private:
  IFrameBoundary& FInner;
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FHeld = false;
  bool FOpen = false;
};

TEST_F(TCommAdapterIndyTest, BytesWaitingForABusyReaderCountAsReceivedAndStayUnread) {
  Connect();
  // Makes the adapter update LastReceived.
  Adapter.TrackActivity();
  TGatedBoundary Gate(Reader);
  Adapter.SetFrameBoundary(&Gate);
  std::thread Receiver([&] { Adapter.ReceiveFrame(20000); });
  EXPECT_TRUE(Gate.WaitHeld());
  const auto Before = Adapter.LastReceived();
  Peer.Send("MESSAGE\n\nfirst\0\nMESSAGE\n\nsecond\0\n"s);
  // Well within the gate's own limit, after which the reader would take the bytes.
  EXPECT_TRUE(WaitUntil([&] { return Adapter.Connected() && Adapter.LastReceived() > Before; }, std::chrono::seconds(10)))
      << "bytes in the socket while another thread reads must count for the heart-beat";
  Gate.Open();
  Receiver.join();
  // The receiver took the first frame; the second, still buffered, is delivered by this call.
  ASSERT_TRUE(Adapter.ReceiveFrame(20000));
  EXPECT_EQ(Frames.Items(), (std::vector{"MESSAGE\n\nfirst\0"s, "MESSAGE\n\nsecond\0"s}));
}

TEST_F(TCommAdapterIndyTest, StoppedReceivingLeavesFramesToReceiveFrame) {
  Connect();
  Adapter.StartReceiving();
  Peer.Send("MESSAGE\n\nread thread\0\n"s);
  ASSERT_TRUE(WaitUntil([&] { return Frames.Count() == 1; }));
  // The read thread is now in an idle pass; a frame arriving after the stop is not its.
  Adapter.StopReceiving();
  EXPECT_FALSE(Adapter.IsReceiving());
  Peer.Send("MESSAGE\n\nmine\0\n"s);
  // Once receiving has stopped, a frame is delivered to a caller of ReceiveFrame on its own
  // thread.
  ASSERT_TRUE(Adapter.ReceiveFrame(20000));
  EXPECT_EQ(Frames.Items(), (std::vector<std::string>{"MESSAGE\n\nread thread\0"s, "MESSAGE\n\nmine\0"s}));
}

TEST_F(TCommAdapterIndyTest, DisconnectEndsReadingEvenInTheMiddleOfAFrame) {
  // Debug level, so the Connect and StompDisconnect lines are logged.
  Logger->SetLevel(llDebug);
  Connect();
  EXPECT_TRUE(Logged("TVQCommAdapterIndy: Connect", llDebug));
  Adapter.StartReceiving();
  // Leaves a frame half sent, so Disconnect must end a read that is waiting for the rest.
  Peer.Send("MESSAGE\n\nnever comp");
  EXPECT_TRUE(Peer.WaitForReceived(ConnectFrame));
  Adapter.Disconnect();
  EXPECT_TRUE(Logged("TVQCommAdapterIndy: StompDisconnect", llDebug));
  EXPECT_FALSE(Adapter.IsReceiving());
  EXPECT_FALSE(Adapter.Connected());
  EXPECT_TRUE(Peer.WaitForClientClose());
  EXPECT_EQ(Frames.Count(), 0u);
  // Ending reading through Disconnect logs no error.
  for (const TLogLine& Line : Log.Items()) EXPECT_NE(Line.Level, llError) << Line.Text;

  // Without a connection, StartReceiving starts no thread.
  Adapter.StartReceiving();
  EXPECT_FALSE(Adapter.IsReceiving());
}

TEST_F(TCommAdapterIndyTest, AHandlerMayDisconnectFromTheReadThread) {
  std::atomic<bool> Disconnected{false};
  Adapter.SetOnDataAvailable([&](IStompCommAdapter& Sender, std::string_view Data) {
    if (Data.starts_with("MESSAGE")) {
      // Disconnect is called from the read thread itself, and must still end the thread and close
      // the connection.
      Sender.Disconnect();
      Disconnected = true;
    }
  });
  Adapter.Connect();
  Adapter.StartReceiving();
  Peer.Send("MESSAGE\n\nbye\0\n"s);
  ASSERT_TRUE(WaitUntil([&] { return Disconnected.load(); }));
  EXPECT_TRUE(Peer.WaitForClientClose());
  EXPECT_TRUE(WaitUntil([&] { return !Adapter.IsReceiving(); }));
}

TEST_F(TCommAdapterIndyTest, ConnectingAgainEndsTheEarlierReadThread) {
  Connect();
  Adapter.StartReceiving();
  TScriptedPeer Second;
  Second.SetAutoConnected(true);
  Adapter.SetPort(Second.Port());
  // A second Connect closes the first connection and stops its read thread; reading must then be
  // started again.
  Connect();
  EXPECT_TRUE(Peer.WaitForClientClose());
  EXPECT_FALSE(Adapter.IsReceiving());
  Adapter.StartReceiving();
  Second.Send("MESSAGE\n\nfrom the second\0\n"s);
  ASSERT_TRUE(WaitUntil([&] { return Frames.Count() == 1; }));
  EXPECT_EQ(Frames.Items(), std::vector{"MESSAGE\n\nfrom the second\0"s});
  Adapter.Disconnect();
}

TEST_F(TCommAdapterIndyTest, DestroyingAReceivingAdapterEndsItsThread) {
  TVQStompFrameReader OwnReader;
  auto Owned = std::make_unique<TVQCommAdapterIndy>();
  Owned->SetFrameBoundary(&OwnReader);
  Owned->SetHost("127.0.0.1");
  Owned->SetPort(Peer.Port());
  Owned->SetOnConnected([](IStompCommAdapter& Sender) { Sender.Write(ConnectFrame); });
  Owned->Connect();
  Owned->StartReceiving();
  Peer.Send("MESSAGE\n\nhalf");
  // Destroying the adapter mid-frame ends its read thread and closes the connection.
  Owned.reset();
  EXPECT_TRUE(Peer.WaitForClientClose());
}

TEST_F(TCommAdapterIndyTest, WithoutConsoleModeDeliveriesRunOnTheMainThread) {
  const auto MainThread = std::this_thread::get_id();
  Adapter.SetOnDataAvailable([this, MainThread](IStompCommAdapter&, std::string_view Data) {
    EXPECT_TRUE(std::this_thread::get_id() == MainThread);
    Frames.Add(std::string(Data));
    if (Data.starts_with("ERROR")) throw EVQStompError("error frame");
  });
  Connect();
  // Deliveries are queued for the main thread and run inside CheckSynchronize, called here from
  // the wait loop.
  Adapter.SetConsoleMode(false);
  Adapter.StartReceiving();
  Peer.Send("ERROR\n\n\0\nMESSAGE\n\ntwo\0\n"s);
  EXPECT_TRUE(WaitUntil([&] {
    CheckSynchronize();
    return Frames.Count() == 2;
  }));
  // A handler that throws on the main thread is still logged, and the next frame is still
  // delivered.
  EXPECT_TRUE(Logged("TVQCommAdapterIndy: error frame"));
  EXPECT_EQ(Frames.Items().back(), "MESSAGE\n\ntwo\0"s);
}

TEST_F(TCommAdapterIndyTest, DisconnectDoesNotWaitForAQueuedDelivery) {
  Connect();
  Adapter.SetConsoleMode(false);
  Adapter.StartReceiving();
  Peer.Send("MESSAGE\n\nqueued\0\n"s);
  Adapter.Disconnect();
  // A delivery queued before Disconnect is not run by a later CheckSynchronize.
  CheckSynchronize();
  EXPECT_EQ(Frames.Count(), 0u);
}

TEST_F(TCommAdapterIndyTest, ADeliveryOnTheMainThreadMayDisconnect) {
  std::atomic<bool> Disconnected{false};
  Adapter.SetOnDataAvailable([&](IStompCommAdapter& Sender, std::string_view Data) {
    if (!Data.starts_with("MESSAGE")) return;
    Sender.Disconnect();
    Disconnected = true;
  });
  Adapter.Connect();
  Adapter.SetConsoleMode(false);
  Adapter.StartReceiving();
  Peer.Send("MESSAGE\n\nbye\0\n"s);
  EXPECT_TRUE(WaitUntil([&] {
    CheckSynchronize();
    return Disconnected.load();
  }));
  // A handler on the main thread disconnects, and the read thread ends because of it.
  EXPECT_FALSE(Adapter.IsReceiving());
}
