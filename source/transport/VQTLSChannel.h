#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <vqstomp/VQTLSOptions.h>

#include "transport/VQSocketChannel.h"

struct ssl_ctx_st;

namespace vq {

class TTLSSessionStore;

// What TLS connections made with one set of options trust and present, and the sessions
// they may resume.
class TVQTLSContext {
public:
  // Loads the CA certificates and the client's certificate and key; EVQTLSError names
  // a file that cannot be used (never the pass phrase).
  explicit TVQTLSContext(const TVQTLSOptions& Options);
  // The context of equal options whose files have not changed since it was made, or a
  // new one: loading costs more than a handshake, and a certificate or CA file renewed
  // on disk is taken up by the next connection.
  static std::shared_ptr<const TVQTLSContext> Shared(const TVQTLSOptions& Options);
  ~TVQTLSContext();
  TVQTLSContext(const TVQTLSContext&) = delete;
  TVQTLSContext& operator=(const TVQTLSContext&) = delete;

  // Runs the handshake over Socket, just connected to Host:Port, by Deadline, and checks
  // the broker's certificate and name unless verification is off. The session of the
  // last connection to that broker and name is offered for resumption, once. EVQTLSError
  // says why the broker was refused, or that it did not speak TLS; EIdTimeout when it
  // did not answer in time.
  std::unique_ptr<ISocketChannel> Open(int Socket, const std::string& Host, int32_t Port,
                                       TSocketDeadline Deadline) const;

private:
  struct TFree {
    void operator()(ssl_ctx_st* Context) const;
  };

  std::unique_ptr<ssl_ctx_st, TFree> FContext;
  // Shared with the channels, which keep what their broker hands out.
  std::shared_ptr<TTLSSessionStore> FSessions;
  std::string FServerName;
  bool FVerify;
};

}  // namespace vq
