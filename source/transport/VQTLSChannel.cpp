/*
 * Gives STOMP connections TLS with OpenSSL over a socket that is already connected and
 * non-blocking. TVQTLSContext builds an SSL_CTX from the options: trusted CAs, an optional client
 * certificate and key, and verification on or off. Shared hands back a live context for equal
 * options whose files have not changed. Open makes a TTLSChannel and runs its handshake within a
 * deadline. The channel moves records through a custom BIO that calls send/recv without blocking,
 * so each Receive or Send reports bytes moved, an event to wait for, an end, or an errno. Sessions
 * the broker hands out go through the new-session callback into TTLSSessionStore, keyed by address
 * and checked name, and the next handshake with that key takes each one once.
 */
#include "transport/VQTLSChannel.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <vqstomp/VQExceptions.h>

namespace vq {

// The session of the last connection to each broker, by address and name. A session is
// taken when offered: TLS 1.3 tickets are meant for one use, and the connection that
// resumes gets new ones.
class TTLSSessionStore {
public:
  using TSession = std::unique_ptr<SSL_SESSION, decltype(&SSL_SESSION_free)>;

  // Replaces any session kept for Broker, so only the latest is offered. The store now owns the
  // session and frees it through the deleter.
  void Keep(const std::string& Broker, TSession Session) {
    std::lock_guard Guard(FLock);
    FSessions.insert_or_assign(Broker, std::move(Session));
  }
  // Null when none is kept.
  TSession Take(const std::string& Broker) {
    std::lock_guard Guard(FLock);
    // extract removes the entry, so a second Take for the same key returns null until some
    // connection keeps a new session.
    auto Kept = FSessions.extract(Broker);
    return Kept ? std::move(Kept.mapped()) : TSession(nullptr, &SSL_SESSION_free);
  }

private:
  std::mutex FLock;
  std::map<std::string, TSession> FSessions;
};

namespace {

// OpenSSL's socket BIO writes with write(), which raises SIGPIPE on a connection the peer
// closed; this one sends with MSG_NOSIGNAL and never blocks.
struct TSocketState {
  // The descriptor is only used here, never closed.
  int Socket;
  // Set once recv returns 0, that is, once the peer closed. It answers BIO_CTRL_EOF and separates
  // an orderly end from a socket error.
  bool Ended = false;
};

// The BIO's data is the owning channel's FState, attached in the channel's constructor.
TSocketState& StateOf(BIO* Bio) { return *static_cast<TSocketState*>(BIO_get_data(Bio)); }

int WriteToSocket(BIO* Bio, const char* Data, size_t Size, size_t* Written) {
  // Clears retry flags first, so a retry flag from an earlier call cannot make OpenSSL report a
  // wait that this call did not meet.
  BIO_clear_retry_flags(Bio);
  for (;;) {
    // MSG_DONTWAIT keeps this from blocking whatever the socket's mode. A short send is returned
    // as it is, and OpenSSL writes the rest on a later call.
    const ssize_t Sent = send(StateOf(Bio).Socket, Data, Size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (Sent >= 0) {
      *Written = static_cast<size_t>(Sent);
      return 1;
    }
    if (errno == EINTR) continue;
    // With a retry flag set, SSL_get_error gives WANT_WRITE, which becomes POLLOUT. Any other
    // error leaves no flag, so it surfaces as SSL_ERROR_SYSCALL with errno kept.
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(Bio);
    return 0;
  }
}

int ReadFromSocket(BIO* Bio, char* Buffer, size_t Size, size_t* Read) {
  BIO_clear_retry_flags(Bio);
  for (;;) {
    const ssize_t Received = recv(StateOf(Bio).Socket, Buffer, Size, MSG_DONTWAIT);
    if (Received > 0) {
      *Read = static_cast<size_t>(Received);
      return 1;
    }
    // End of stream: it is recorded and 0 is returned without a retry flag, so OpenSSL asks
    // BIO_CTRL_EOF and sees an end rather than a failure.
    if (Received == 0) StateOf(Bio).Ended = true;
    if (Received < 0 && errno == EINTR) continue;
    if (Received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_read(Bio);
    return 0;
  }
}

// OpenSSL asks whether the stream ended, so that it can tell an end from a failure.
long ControlSocket(BIO* Bio, int Command, long, void*) {
  if (Command == BIO_CTRL_EOF) return StateOf(Bio).Ended ? 1 : 0;
  // A flush always succeeds because nothing is buffered here. Every other command is unsupported.
  return Command == BIO_CTRL_FLUSH ? 1 : 0;
}

int CreateSocketBio(BIO* Bio) {
  // Marks the BIO ready. Its data is attached afterwards by the channel's constructor.
  BIO_set_init(Bio, 1);
  return 1;
}

const BIO_METHOD* SocketMethod() {
  // Built once on first use, with thread-safe static initialisation, shared by every channel and
  // never freed.
  static BIO_METHOD* const Method = [] {
    BIO_METHOD* Made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vqstomp socket");
    BIO_meth_set_write_ex(Made, WriteToSocket);
    BIO_meth_set_read_ex(Made, ReadFromSocket);
    BIO_meth_set_ctrl(Made, ControlSocket);
    BIO_meth_set_create(Made, CreateSocketBio);
    return Made;
  }();
  return Method;
}

std::string ErrorText(unsigned long Error) {
  char Text[256];
  ERR_error_string_n(Error, Text, sizeof Text);
  const char* Reason = ERR_reason_error_string(Error);
  // Prefers OpenSSL's short reason text. It falls back to the full error string, cut to 255
  // characters, when the code has no reason text.
  return Reason ? Reason : Text;
}

bool ReasonIn(unsigned long Error, std::initializer_list<int> Reasons) {
  // Only SSL-library errors count, since another library's reason code can have the same number.
  if (ERR_GET_LIB(Error) != ERR_LIB_SSL) return false;
  for (const int Reason : Reasons)
    if (ERR_GET_REASON(Error) == Reason) return true;
  return false;
}

bool IsUntrusted(long Verdict) {
  // Verdicts where no chain to a trusted CA was found. They are kept apart from expiry or a name
  // mismatch, so the message can point at CAFile or CADirectory.
  switch (Verdict) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      return true;
    default:
      return false;
  }
}

std::string CertificateRefusal(long Verdict, const std::string& Address, const std::string& Name) {
  const std::string Of = "The certificate of " + Address;
  const std::string Why = std::string(" (") + X509_verify_cert_error_string(Verdict) + ")";
  if (Verdict == X509_V_ERR_CERT_HAS_EXPIRED) return Of + " has expired" + Why;
  if (Verdict == X509_V_ERR_CERT_NOT_YET_VALID) return Of + " is not valid yet" + Why;
  if (Verdict == X509_V_ERR_HOSTNAME_MISMATCH || Verdict == X509_V_ERR_IP_ADDRESS_MISMATCH)
    return Of + " is not for \"" + Name + "\"" + Why +
           "; ServerName names the broker when it is reached through another name";
  if (IsUntrusted(Verdict))
    return Of + " is not trusted" + Why + ": CAFile or CADirectory must hold the CA that signed it";
  return Of + " was refused" + Why;
}

// What the peer or OpenSSL said when the stream broke, with a hint at the usual cause.
std::string StreamFailure(SSL* Ssl, unsigned long Error, const std::string& Address) {
  const std::string Reason = ErrorText(Error);
  // These reasons arise when the peer's bytes are not TLS records, as from a plain-text port.
  if (ReasonIn(Error, {SSL_R_WRONG_VERSION_NUMBER, SSL_R_PACKET_LENGTH_TOO_LONG, SSL_R_UNKNOWN_PROTOCOL,
                       SSL_R_HTTP_REQUEST, SSL_R_RECORD_LENGTH_MISMATCH}))
    return Address + " does not speak TLS (" + Reason + "): is it a plain STOMP port?";
  if (ReasonIn(Error, {SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED, SSL_R_SSLV3_ALERT_BAD_CERTIFICATE,
                       SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN, SSL_R_TLSV1_ALERT_UNKNOWN_CA,
                       SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE, SSL_R_TLSV1_ALERT_ACCESS_DENIED})) {
    // With no certificate set on this connection, such an alert likely asks for one. Otherwise the
    // certificate that was sent was refused.
    if (SSL_get_certificate(Ssl) == nullptr)
      return Address + " refused the TLS connection (" + Reason +
             "): it may want a client certificate (CertificateFile, KeyFile)";
    return Address + " refused this client's certificate (" + Reason + ")";
  }
  return "TLS with " + Address + " failed: " + Reason;
}

// One TLS connection over a connected non-blocking socket. OpenSSL lets one thread at a
// time use it, so every call on it holds the lock; none of them waits.
class TTLSChannel final : public ISocketChannel {
public:
  TTLSChannel(ssl_ctx_st* Context, std::shared_ptr<TTLSSessionStore> Sessions, int Socket, std::string Address);

  // Offers the session kept for this address and Name, if any.
  void Handshake(const std::string& Name, bool Verify, TSocketDeadline Deadline);
  // OpenSSL's new-session callback: a session (or ticket) the broker handed out.
  static int KeepSession(SSL* Ssl, SSL_SESSION* Session);
  TTransfer Receive(char* Buffer, size_t Size) override;
  TTransfer Send(const char* Data, size_t Size) override;
  bool HasBuffered() override;
  void SayGoodbye() override;
  std::string Failure() override;

private:
  void CheckName(const std::string& Name);
  [[noreturn]] void RaiseHandshakeFailure(int Result, bool Verify, const std::string& Name);
  // A call that moved nothing, as a transfer; under the lock.
  TTransfer Failed(int Result);

  // Taken by Receive, Send, HasBuffered, SayGoodbye and Failure. The constructor and Handshake run
  // before Open returns the channel, so they do not take it.
  std::mutex FLock;
  // Declared before FSsl, so it is destroyed after it. The BIO, freed with FSsl, still points at
  // live state.
  TSocketState FState;
  std::unique_ptr<SSL, decltype(&SSL_free)> FSsl;
  const std::shared_ptr<TTLSSessionStore> FSessions;
  const std::string FAddress;
  // The address and the name checked: what a kept session is for.
  std::string FBroker;
  // Text of the last OpenSSL-reported failure, set by Failed when it returns EPROTO.
  std::string FFailure;
  // Set by any failure other than a wait or a close_notify. SayGoodbye then sends nothing.
  bool FBroken = false;
  // The last receive filled the buffer: more may be decrypted without the socket.
  bool FFilled = false;
  // A failure met after a receive had bytes to return; the next receive returns it.
  std::optional<TTransfer> FHeld;
};

TTLSChannel::TTLSChannel(ssl_ctx_st* Context, std::shared_ptr<TTLSSessionStore> Sessions, int Socket,
                         std::string Address)
    : FState{Socket}, FSsl(SSL_new(Context), &SSL_free), FSessions(std::move(Sessions)), FAddress(std::move(Address)) {
  // A BIO is made only if SSL_new succeeded, and either failure throws with OpenSSL's queued
  // error.
  BIO* Bio = FSsl ? BIO_new(SocketMethod()) : nullptr;
  if (!Bio) throw EVQTLSError("Cannot set up TLS for " + FAddress + ": " + ErrorText(ERR_get_error()));
  BIO_set_data(Bio, &FState);
  // One BIO serves both directions, and the SSL frees it.
  SSL_set_bio(FSsl.get(), Bio, Bio);
  // Lets the static KeepSession find this channel.
  SSL_set_app_data(FSsl.get(), this);
}

// Returning 1 tells OpenSSL the callback kept its reference; returning 0 leaves the session to
// OpenSSL. FBroker is set before SSL_connect, so tickets that arrive during the handshake or later
// reads get the right key.
int TTLSChannel::KeepSession(SSL* Ssl, SSL_SESSION* Session) {
  if (SSL_SESSION_is_resumable(Session) != 1) return 0;
  auto* const Channel = static_cast<TTLSChannel*>(SSL_get_app_data(Ssl));
  Channel->FSessions->Keep(Channel->FBroker, TTLSSessionStore::TSession(Session, &SSL_SESSION_free));
  return 1;
}

void TTLSChannel::CheckName(const std::string& Name) {
  // Big enough for either family. Only whether parsing succeeds matters.
  in6_addr Address;
  const bool IsAddress =
      inet_pton(AF_INET, Name.c_str(), &Address) == 1 || inet_pton(AF_INET6, Name.c_str(), &Address) == 1;
  X509_VERIFY_PARAM* Checks = SSL_get0_param(FSsl.get());
  X509_VERIFY_PARAM_set_hostflags(Checks, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // An IP literal is checked against the certificate's addresses and sends no SNI. A host name is
  // sent as SNI and checked as a host name. With verification off the verdict is only recorded,
  // and RaiseHandshakeFailure ignores it.
  const bool Set = IsAddress ? X509_VERIFY_PARAM_set1_ip_asc(Checks, Name.c_str()) == 1
                             : SSL_set_tlsext_host_name(FSsl.get(), Name.c_str()) == 1 &&
                                   SSL_set1_host(FSsl.get(), Name.c_str()) == 1;
  if (!Set) throw EVQTLSError("Cannot check the certificate of " + FAddress + " against \"" + Name + "\"");
}

void TTLSChannel::Handshake(const std::string& Name, bool Verify, TSocketDeadline Deadline) {
  CheckName(Name);
  FBroker = FAddress + " " + Name;
  // SSL_set_session takes its own reference, so the taken session can be freed at the end of this
  // statement.
  if (const auto Kept = FSessions->Take(FBroker)) SSL_set_session(FSsl.get(), Kept.get());
  for (;;) {
    // Cleared before each call, so SSL_get_error and the failure text see only this call's errors.
    ERR_clear_error();
    const int Result = SSL_connect(FSsl.get());
    if (Result == 1) return;
    const int Error = SSL_get_error(FSsl.get(), Result);
    // Over a non-blocking BIO, a want-read or want-write means waiting for the socket and calling
    // again. Anything else is a failure.
    const short Event = Error == SSL_ERROR_WANT_READ ? POLLIN : Error == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
    if (Event == 0) RaiseHandshakeFailure(Result, Verify, Name);
    if (!AwaitSocket(FState.Socket, Event, Deadline)) throw EIdTimeout("No TLS answer from");
  }
}

void TTLSChannel::RaiseHandshakeFailure(int Result, bool Verify, const std::string& Name) {
  // errno is saved first because the OpenSSL calls below may change it.
  const int SocketError = errno;
  // The checks go in order: a certificate verdict (only when verifying), then OpenSSL's own error,
  // then a socket error, and last a silent close by the peer.
  if (const long Verdict = SSL_get_verify_result(FSsl.get()); Verify && Verdict != X509_V_OK)
    throw EVQTLSError(CertificateRefusal(Verdict, FAddress, Name));
  if (const unsigned long Error = ERR_peek_last_error(); Error != 0)
    throw EVQTLSError(StreamFailure(FSsl.get(), Error, FAddress));
  // A nonzero errno with no end seen is a real socket failure. A peer that closed falls through to
  // the closing message.
  if (SSL_get_error(FSsl.get(), Result) == SSL_ERROR_SYSCALL && SocketError != 0 && !FState.Ended)
    throw EIdSocketError(SocketError);
  throw EVQTLSError(FAddress +
                    " closed the connection during the TLS handshake: is it a plain STOMP port, or does it refuse "
                    "this client?");
}

// Decrypts as much as fits, so that what arrived is taken in one call.
TTransfer TTLSChannel::Receive(char* Buffer, size_t Size) {
  std::lock_guard Guard(FLock);
  // Returns a failure deferred by the previous call before reading again.
  if (FHeld) return *std::exchange(FHeld, std::nullopt);
  size_t Total = 0;
  // Reads until the buffer is full or OpenSSL stops. For example, with Size 4096, a 1000-byte
  // record and then WANT_READ return Count 1000 and hold nothing, because the next call meets the
  // wait again.
  while (Total < Size) {
    ERR_clear_error();
    size_t Read = 0;
    const int Result = SSL_read_ex(FSsl.get(), Buffer + Total, Size - Total, &Read);
    if (Result != 1) {
      FFilled = false;
      const TTransfer Stopped = Failed(Result);
      if (Total == 0) return Stopped;
      // Only an end or an error (Await 0) is held, since the caller must see it after the bytes.
      if (Stopped.Await == 0) FHeld = Stopped;
      return {.Count = Total};
    }
    Total += Read;
  }
  // A full buffer may leave decrypted or read-ahead bytes inside OpenSSL that polling the socket
  // will not show. HasBuffered reports them.
  FFilled = true;
  return {.Count = Total};
}

TTransfer TTLSChannel::Send(const char* Data, size_t Size) {
  std::lock_guard Guard(FLock);
  ERR_clear_error();
  size_t Written = 0;
  // With partial writes enabled, Written may be less than Size, and the caller sends the rest.
  const int Result = SSL_write_ex(FSsl.get(), Data, Size, &Written);
  if (Result == 1) return {.Count = Written};
  return Failed(Result);
}

bool TTLSChannel::HasBuffered() {
  std::lock_guard Guard(FLock);
  // SSL_has_pending is consulted only after a full receive. A short one already drained what
  // OpenSSL had.
  return FHeld.has_value() || (FFilled && SSL_has_pending(FSsl.get()) == 1);
}

void TTLSChannel::SayGoodbye() {
  std::lock_guard Guard(FLock);
  // A broken connection gets no close_notify. SSL_shutdown sends one without waiting for the
  // broker's, and the queue is cleared so its errors reach no later call on this thread.
  if (FBroken) return;
  ERR_clear_error();
  SSL_shutdown(FSsl.get());
  ERR_clear_error();
}

std::string TTLSChannel::Failure() {
  std::lock_guard Guard(FLock);
  return FFailure;
}

// Runs right after a failed SSL_read_ex or SSL_write_ex, with errno captured before anything else.
TTransfer TTLSChannel::Failed(int Result) {
  const int SocketError = errno;
  switch (SSL_get_error(FSsl.get(), Result)) {
    case SSL_ERROR_WANT_READ:
      return {.Await = POLLIN};
    case SSL_ERROR_WANT_WRITE:
      return {.Await = POLLOUT};
    case SSL_ERROR_ZERO_RETURN:
      // The broker sent close_notify: an orderly end, leaving FBroken false.
      return {.Ended = true};
    default:
      break;
  }
  FBroken = true;
  // Without an error of OpenSSL's own, the socket failed or ended.
  const unsigned long Error = ERR_peek_last_error();
  if (Error == 0) return SocketError != 0 && !FState.Ended ? TTransfer{.Error = SocketError} : TTransfer{.Ended = true};
  FFailure = StreamFailure(FSsl.get(), Error, FAddress);
  // EPROTO marks a TLS failure, whose text Failure returns.
  return {.Error = EPROTO};
}

}  // namespace

TVQTLSContext::TVQTLSContext(const TVQTLSOptions& Options)
    : FContext(SSL_CTX_new(TLS_client_method())),
      FSessions(std::make_shared<TTLSSessionStore>()),
      FServerName(Options.ServerName),
      FVerify(Options.Verify) {
  const auto Fail = [](const std::string& What) {
    // Reports the earliest queued error, which the clear below limits to this constructor's calls.
    throw EVQTLSError(What + ": " + ErrorText(ERR_peek_error()));
  };
  ERR_clear_error();
  if (!FContext) Fail("Cannot set up TLS");
  SSL_CTX* Context = FContext.get();
  SSL_CTX_set_min_proto_version(Context, TLS1_2_VERSION);
  // With SSL_OP_IGNORE_UNEXPECTED_EOF, a close without close_notify reads as
  // SSL_ERROR_ZERO_RETURN, an end, rather than an error.
  SSL_CTX_set_options(Context, SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
  // Partial writes let Send return a short count. A moving buffer lets a retry after WANT_WRITE
  // pass the same bytes from another address.
  SSL_CTX_set_mode(Context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // Fewer system calls: one receive may bring several records.
  SSL_CTX_set_read_ahead(Context, 1);
  // No callback, so OpenSSL's own verdict decides. Under SSL_VERIFY_NONE the verdict is still
  // recorded.
  SSL_CTX_set_verify(Context, FVerify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
  // A resumed handshake skips the broker's certificates, the most costly part on both sides.
  SSL_CTX_set_session_cache_mode(Context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(Context, TTLSChannel::KeepSession);
  // An empty option becomes null, so OpenSSL skips that location.
  const char* CAFile = Options.CAFile.empty() ? nullptr : Options.CAFile.c_str();
  const char* CADirectory = Options.CADirectory.empty() ? nullptr : Options.CADirectory.c_str();
  if (CAFile || CADirectory) {
    if (SSL_CTX_load_verify_locations(Context, CAFile, CADirectory) != 1)
      Fail("Cannot load the CA certificates from \"" + (CAFile ? Options.CAFile : Options.CADirectory) + "\"");
  } else if (SSL_CTX_set_default_verify_paths(Context) != 1) {
    Fail("Cannot load the system's trusted CA certificates");
  }
  // Without a certificate the context is done and presents nothing. A key alone is refused.
  if (Options.CertificateFile.empty()) {
    if (!Options.KeyFile.empty()) throw EVQTLSError("KeyFile is set but CertificateFile is not");
    return;
  }
  // Without a pass phrase given, OpenSSL would ask for one on the terminal. It keeps the
  // pointer only while the files are read.
  SSL_CTX_set_default_passwd_cb_userdata(Context, const_cast<char*>(Options.KeyPassword.c_str()));
  // The key defaults to the certificate file, which may hold both in PEM.
  const std::string& KeyFile = Options.KeyFile.empty() ? Options.CertificateFile : Options.KeyFile;
  const bool CertificateLoaded = SSL_CTX_use_certificate_chain_file(Context, Options.CertificateFile.c_str()) == 1;
  const bool KeyLoaded =
      CertificateLoaded && SSL_CTX_use_PrivateKey_file(Context, KeyFile.c_str(), SSL_FILETYPE_PEM) == 1;
  // Reset before any Fail, so the context keeps no pointer into Options.
  SSL_CTX_set_default_passwd_cb_userdata(Context, nullptr);
  if (!CertificateLoaded) Fail("Cannot load the client certificate from \"" + Options.CertificateFile + "\"");
  if (!KeyLoaded) Fail("Cannot load the private key from \"" + KeyFile + "\" (is KeyPassword right?)");
  // Refuses a key that does not match the certificate's public key.
  if (SSL_CTX_check_private_key(Context) != 1)
    Fail("The private key in \"" + KeyFile + "\" does not belong to the certificate in \"" +
         Options.CertificateFile + "\"");
}

TVQTLSContext::~TVQTLSContext() = default;

// Lets the header name the deleter without including OpenSSL.
void TVQTLSContext::TFree::operator()(ssl_ctx_st* Context) const { SSL_CTX_free(Context); }

namespace {

// What a file is now: a file renewed or replaced differs in one of these at least.
struct TFileStamp {
  dev_t Device = 0;
  ino_t Inode = 0;
  off_t Size = 0;
  int64_t Modified = 0;
  int64_t Changed = 0;
  bool operator==(const TFileStamp&) const = default;
};

// For example, 2 s and 5 ns give 2000000005.
int64_t Nanoseconds(const timespec& Time) { return int64_t{Time.tv_sec} * 1'000'000'000 + Time.tv_nsec; }

TFileStamp StampOf(const std::string& Path) {
  struct stat Status {};
  // An empty or missing path gives an all-default stamp, so a file that appears later changes it.
  if (Path.empty() || stat(Path.c_str(), &Status) != 0) return {};
  return {Status.st_dev, Status.st_ino, Status.st_size, Nanoseconds(Status.st_mtim), Nanoseconds(Status.st_ctim)};
}

using TStamps = std::array<TFileStamp, 4>;

TStamps StampsOf(const TVQTLSOptions& Options) {
  // The order is fixed: CA file, CA directory, certificate, key. A directory's stamp changes when
  // its entries change, not when a file inside is rewritten in place.
  return {StampOf(Options.CAFile), StampOf(Options.CADirectory), StampOf(Options.CertificateFile),
          StampOf(Options.KeyFile)};
}

}  // namespace

std::shared_ptr<const TVQTLSContext> TVQTLSContext::Shared(const TVQTLSOptions& Options) {
  struct TEntry {
    TVQTLSOptions Options;
    TStamps Stamps;
    std::weak_ptr<const TVQTLSContext> Context;
  };
  static std::mutex Lock;
  // Entries hold weak pointers, so the cache keeps no context alive, and dead ones are pruned on
  // each call.
  static std::vector<TEntry> Entries;
  // stat runs before the lock is taken.
  const TStamps Stamps = StampsOf(Options);
  {
    std::lock_guard Guard(Lock);
    std::erase_if(Entries, [](const TEntry& Entry) { return Entry.Context.expired(); });
    for (const TEntry& Entry : Entries)
      if (Entry.Options == Options && Entry.Stamps == Stamps)
        if (auto Context = Entry.Context.lock()) return Context;
  }
  // Loaded outside the lock: other options need not wait for these files.
  auto Made = std::make_shared<const TVQTLSContext>(Options);
  std::lock_guard Guard(Lock);
  Entries.push_back({Options, Stamps, Made});
  return Made;
}

std::unique_ptr<ISocketChannel> TVQTLSContext::Open(int Socket, const std::string& Host, int32_t Port,
                                                    TSocketDeadline Deadline) const {
  // "host:port" appears in messages and begins the session key.
  auto Channel = std::make_unique<TTLSChannel>(FContext.get(), FSessions, Socket, Host + ":" + std::to_string(Port));
  Channel->Handshake(FServerName.empty() ? Host : FServerName, FVerify, Deadline);
  return Channel;
}

}  // namespace vq
