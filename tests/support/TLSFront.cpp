/*
 * Runs two loopback TLS test servers, each on its own thread. TTLSFront accepts a single client,
 * completes the handshake, only then connects to the plain backend port, and relays both ways in
 * one poll loop, passing each side's close or reset on to the other. TTLSResumingBroker serves
 * clients one after another, records whether each handshake resumed a session, sends a CONNECTED
 * frame and reads until the client leaves. Both destructors follow the same order: set FQuit, shut
 * the sockets down to wake the thread, join it, then close. FClient and FBackend are atomic
 * because the destructor reads them from the test's thread.
 */
#include "TLSFront.h"

#include "LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace vq::test {

namespace {

// Every setup step goes through here, so a failure throws and names the step that failed.
void Require(bool Done, const std::string& What) {
  if (!Done) throw std::runtime_error("TTLSFront: " + What + " failed");
}

// Returns a context the caller owns; both classes wrap it at once with SSL_CTX_free.
ssl_ctx_st* MakeContext(const TTLSIdentity& Identity) {
  SSL_CTX* Context = SSL_CTX_new(TLS_server_method());
  Require(Context != nullptr, "SSL_CTX_new");
  Require(SSL_CTX_use_certificate_chain_file(Context, Identity.Certificate.c_str()) == 1 &&
              SSL_CTX_use_PrivateKey_file(Context, Identity.Key.c_str(), SSL_FILETYPE_PEM) == 1,
          "loading " + Identity.Certificate);
  // With no ClientCA the verify mode stays at its default, so clients are never asked for a
  // certificate.
  if (!Identity.ClientCA.empty()) {
    Require(SSL_CTX_load_verify_locations(Context, Identity.ClientCA.c_str(), nullptr) == 1,
            "loading " + Identity.ClientCA);
    // This list is what the server names to the client when it asks for a certificate; the flags
    // then fail any handshake that presents none.
    SSL_CTX_set_client_CA_list(Context, SSL_load_client_CA_file(Identity.ClientCA.c_str()));
    SSL_CTX_set_verify(Context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
  return Context;
}

int ConnectToLoopback(int32_t Port) {
  const int Socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Address.sin_port = htons(static_cast<uint16_t>(Port));
  Require(Socket >= 0 && connect(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof Address) == 0,
          "connecting to the backend");
  return Socket;
}

// Until the backend goes away; its end reaches the client through FromBackend.
void SendAll(int Socket, const char* Data, size_t Size) {
  while (Size > 0) {
    const ssize_t Sent = send(Socket, Data, Size, MSG_NOSIGNAL);
    // An interrupted send is retried; any other error ends the loop without a report.
    if (Sent < 0 && errno == EINTR) continue;
    if (Sent < 0) return;
    Data += Sent;
    Size -= static_cast<size_t>(Sent);
  }
}

// Closes with RST rather than FIN.
void Reset(std::atomic<int>& Socket) {
  // With linger on and a zero timeout, close discards unsent data and sends RST.
  const linger Abort{1, 0};
  setsockopt(Socket, SOL_SOCKET, SO_LINGER, &Abort, sizeof Abort);
  // The exchange leaves -1 behind, so the destructor skips this descriptor instead of closing it a
  // second time.
  close(Socket.exchange(-1));
}

// A client that went away must not kill the test with SIGPIPE.
void IgnorePipeSignals() {
  // Only the calling thread's mask changes; the test's other threads keep their own handling.
  sigset_t Pipe;
  sigemptyset(&Pipe);
  sigaddset(&Pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &Pipe, nullptr);
}

void Shutdown(const std::atomic<int>& Socket) {
  // The atomic is read once, so the check and the call use the same descriptor.
  if (const int Value = Socket; Value >= 0) shutdown(Value, SHUT_RDWR);
}

}  // namespace

TTLSFront::TTLSFront(int32_t BackendPort, const TTLSIdentity& Identity)
    : FBackendPort(BackendPort), FContext(MakeContext(Identity), &SSL_CTX_free), FSsl(nullptr, &SSL_free) {
  // The listener has to exist before the thread starts, because Run accepts on it straight away.
  FListener = ListenOnLoopback(FPort);
  FThread = std::thread(&TTLSFront::Run, this);
}

// Shutting the sockets down wakes the thread wherever it waits.
TTLSFront::~TTLSFront() {
  // Set first, so that Accept and Relay, once woken by the shutdowns below, stop instead of
  // carrying on.
  FQuit = true;
  shutdown(FListener, SHUT_RDWR);
  Shutdown(FClient);
  Shutdown(FBackend);
  // Joined before anything is closed, so the thread never touches a closed descriptor.
  FThread.join();
  for (const int Socket : {FListener, FClient.load(), FBackend.load()})
    if (Socket >= 0) close(Socket);
}

// Serves exactly one client: after Relay returns the thread ends and nobody else is accepted.
void TTLSFront::Run() {
  IgnorePipeSignals();
  if (Accept()) Relay();
}

// False when the handshake failed or the front is going away.
bool TTLSFront::Accept() {
  const int Client = accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
  if (Client < 0) return false;
  // Stored before the handshake, so the destructor can shut it down and wake a blocked SSL_accept.
  FClient = Client;
  FSsl.reset(SSL_new(FContext.get()));
  SSL_set_fd(FSsl.get(), Client);
  if (SSL_accept(FSsl.get()) != 1) {
    // As brokers do: whatever alert OpenSSL sent, then the end. Bytes left unread
    // would turn the close into a reset, which drops the alert.
    ERR_clear_error();
    char Rest[4096];
    // MSG_DONTWAIT drains only what has already arrived; the loop stops at end of stream or when
    // nothing is left.
    while (recv(Client, Rest, sizeof Rest, MSG_DONTWAIT) > 0) {
    }
    close(FClient.exchange(-1));
    return false;
  }
  // The backend is reached only after a successful handshake, so a failed one never shows up at
  // the scripted peer.
  FBackend = ConnectToLoopback(FBackendPort);
  // The destructor may have started during the handshake.
  return !FQuit;
}

void TTLSFront::Relay() {
  while (!FQuit && !(FClientDone && FBackendDone)) {
    // A finished side gets descriptor -1, which poll skips, so a side already at end of stream
    // cannot wake it again.
    pollfd Polls[2] = {{FClientDone ? -1 : FClient.load(), POLLIN, 0}, {FBackendDone ? -1 : FBackend.load(), POLLIN, 0}};
    // Bytes OpenSSL has already decrypted have left the socket, so poll cannot see them; in that
    // case poll is skipped, since it could otherwise block while data is waiting.
    const bool Decrypted = !FClientDone && SSL_pending(FSsl.get()) > 0;
    if (!Decrypted && poll(Polls, 2, -1) < 0 && errno != EINTR) return;
    if (!FClientDone && (Decrypted || Polls[0].revents != 0)) FromClient();
    if (!FBackendDone && Polls[1].revents != 0) FromBackend();
  }
}

void TTLSFront::FromClient() {
  char Buffer[16384];
  // A single SSL_read per call, taking at most one TLS record's worth of plaintext.
  const int Read = SSL_read(FSsl.get(), Buffer, sizeof Buffer);
  if (Read > 0) {
    SendAll(FBackend, Buffer, static_cast<size_t>(Read));
    return;
  }
  // A client RST shows up as SSL_ERROR_SYSCALL with errno ECONNRESET; it is passed on as a reset,
  // and any other end is passed on as a half-close.
  const bool WasReset = SSL_get_error(FSsl.get(), Read) == SSL_ERROR_SYSCALL && errno == ECONNRESET;
  // Leaves nothing in this thread's error queue to be mistaken for a later failure.
  ERR_clear_error();
  FClientDone = true;
  if (WasReset) {
    Reset(FBackend);
    FBackendDone = true;
  } else {
    // Sends FIN to the backend while still reading its answers, which go on reaching the client.
    shutdown(FBackend, SHUT_WR);
  }
}

void TTLSFront::FromBackend() {
  char Buffer[16384];
  const ssize_t Received = recv(FBackend, Buffer, sizeof Buffer, 0);
  if (Received > 0) {
    SSL_write(FSsl.get(), Buffer, static_cast<int>(Received));
    return;
  }
  FBackendDone = true;
  // A backend reset becomes a client reset; any other end becomes close_notify followed by FIN.
  if (Received < 0 && errno == ECONNRESET) return ResetClient();
  SSL_shutdown(FSsl.get());
  ERR_clear_error();
  shutdown(FClient, SHUT_WR);
}

void TTLSFront::ResetClient() {
  Reset(FClient);
  // Marks the client side finished because its socket is gone; Relay returns once the backend side
  // is finished too.
  FClientDone = true;
}

TTLSResumingBroker::TTLSResumingBroker(const TTLSIdentity& Identity)
    : FContext(MakeContext(Identity), &SSL_CTX_free) {
  FListener = ListenOnLoopback(FPort);
  FThread = std::thread(&TTLSResumingBroker::Run, this);
}

TTLSResumingBroker::~TTLSResumingBroker() {
  FQuit = true;
  shutdown(FListener, SHUT_RDWR);
  // Wakes SSL_read in Serve; the shut listener then makes Run's next accept4 fail and return.
  Shutdown(FClient);
  FThread.join();
  close(FListener);
}

std::vector<bool> TTLSResumingBroker::Resumed() const {
  // Copied under the lock, because the broker thread appends while tests read.
  std::lock_guard Guard(FLock);
  return FResumed;
}

void TTLSResumingBroker::Run() {
  IgnorePipeSignals();
  while (!FQuit) {
    const int Client = accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
    if (Client < 0) return;
    FClient = Client;
    Serve(Client);
    // Reset to -1 before close, so the destructor's Shutdown cannot reach a closed descriptor.
    close(FClient.exchange(-1));
  }
}

void TTLSResumingBroker::Serve(int Client) {
  // Each connection gets its own SSL object, but all of them share FContext, which holds the
  // server's session state and so makes resumption across connections possible.
  const std::unique_ptr<SSL, void (*)(SSL*)> Ssl(SSL_new(FContext.get()), &SSL_free);
  SSL_set_fd(Ssl.get(), Client);
  if (SSL_accept(Ssl.get()) == 1) {
    {
      std::lock_guard Guard(FLock);
      FResumed.push_back(SSL_session_reused(Ssl.get()) == 1);
    }
    // The literal's own terminator is the frame's NUL.
    constexpr char Connected[] = "CONNECTED\nsession:resuming\n\n";
    // sizeof counts the terminator, which becomes the frame's NUL.
    SSL_write(Ssl.get(), Connected, sizeof Connected);
    char Buffer[4096];
    while (SSL_read(Ssl.get(), Buffer, sizeof Buffer) > 0) {
    }
  }
  // Clears errors left by a failed handshake or the last read, so the next client starts with an
  // empty queue.
  ERR_clear_error();
}

}  // namespace vq::test
