// The parts of the child-process runner shared by both backends.
#include "platform/process/child_process.h"

#include "platform/process/child_process_found.h"

namespace korvid::platform {

Error exitStatusError(int code) { return Error::New("statut de sortie " + std::to_string(code)); }

namespace {

// "8 Mio", "256 Kio", or the count of bytes when it is no whole number of either.
std::string sizeText(size_t n) {
  // The larger unit is tried first: 8388608 gives "8 Mio", 1572864 is no whole number of Mio and
  // gives "1536 Kio", and 1500 stays "1500 octets".
  constexpr size_t kKio = 1024, kMio = kKio * kKio;
  if (n >= kMio && n % kMio == 0) return std::to_string(n / kMio) + " Mio";
  if (n >= kKio && n % kKio == 0) return std::to_string(n / kKio) + " Kio";
  return std::to_string(n) + " octets";
}

}  // namespace

Error outputTooLongError(const std::string& program, size_t limit) {
  return Error::New("sortie de « " + program + " » au-delà de " + sizeText(limit) +
                    " : outil arrêté");
}

Error outputNotClosedError(const std::string& program, Duration grace) {
  return Error::New("sortie de « " + program + " » toujours ouverte " + formatDuration(grace) +
                    " après la fin du processus");
}

Error notFoundError(const std::string& program) {
  return Error::New("programme « " + program + " » introuvable dans le chemin de recherche");
}

// Failures found here leave started false and exitCode empty. The look-up comes first, so a
// missing program is reported as such even when the context has already ended.
ChildOutput runProcess(const ContextPtr& ctx, const ChildCommand& cmd) {
  ChildOutput result;
  auto program = lookPath(cmd.program);
  if (!program) {
    result.error = notFoundError(cmd.program);
    return result;
  }
  if (ctx->done()) {
    result.error = ctx->err();
    return result;
  }
  // The path found is what gets executed; cmd.program, as the caller wrote it, remains the
  // program's own first argument and the name in error texts.
  return runFound(ctx, cmd, *program);
}

}  // namespace korvid::platform
