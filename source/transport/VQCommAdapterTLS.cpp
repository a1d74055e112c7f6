/*
 * Wraps the TCP adapter in TLS. Connect first takes a context shared for the current options, then
 * connects, and the opener set in the constructor asks that context to open TLS over each new
 * socket. FLock guards the options, the context and the warned flag.
 */
#include "transport/VQCommAdapterTLS.h"

#include <utility>

namespace vq {

TVQCommAdapterTLS::TVQCommAdapterTLS() {
  SetChannelOpener([this](int Socket, TSocketDeadline Deadline) {
    return Context()->Open(Socket, GetHost(), GetPort(), Deadline);
  });
}

void TVQCommAdapterTLS::SetTLSOptions(const TVQTLSOptions& Options) {
  std::lock_guard Guard(FLock);
  FOptions = Options;
}

void TVQCommAdapterTLS::Connect() {
  TakeContext();
  TVQCommAdapterIndy::Connect();
}

void TVQCommAdapterTLS::TakeContext() {
  std::lock_guard Guard(FLock);
  FContext = TVQTLSContext::Shared(FOptions);
  // std::exchange sets FWarned on the first pass, so each adapter warns at most once.
  if (!FOptions.Verify && !std::exchange(FWarned, true))
    LogWarning("TLS verification is off: the broker's certificate and name are not checked, so anyone on the "
               "path can read and change the traffic");
}

std::shared_ptr<const TVQTLSContext> TVQCommAdapterTLS::Context() {
  std::lock_guard Guard(FLock);
  return FContext;
}

}  // namespace vq
