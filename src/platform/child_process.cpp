// The parts of the child-process runner shared by both backends.
#include "platform/child_process.h"

namespace korvid::platform {

// The status goes into the text only; no separate code is attached.
Error exitStatusError(int code) { return Error::New("statut de sortie " + std::to_string(code)); }

// The text says the process was stopped, so it fits only a caller that has stopped it.
Error outputTooLongError(const std::string& program, size_t limit) {
  return Error::New("sortie de « " + program + " » trop longue (plus de " + std::to_string(limit) +
                    " octets) : processus arrêté");
}

// The grace period is counted from the process's end, not its start.
Error outputNotClosedError(const std::string& program, Duration grace) {
  return Error::New("sortie de « " + program + " » toujours ouverte " + formatDuration(grace) +
                    " après la fin du processus");
}

Error notFoundError(const std::string& program) {
  return Error::New("programme « " + program + " » introuvable dans le chemin de recherche");
}

}  // namespace korvid::platform
