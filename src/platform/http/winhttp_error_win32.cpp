#include "platform/http/winhttp_error_win32.h"

#include <winhttp.h>

#include <array>
#include <utility>

#include "platform/winapi/last_error_win32.h"

namespace korvid::platform {

namespace {

// The failures an operator meets most: a wrong name, a closed port, a silent
// server, a certificate the system refuses.
constexpr std::array<std::pair<DWORD, const char*>, 22> kFrenchWords{{
    {ERROR_WINHTTP_TIMEOUT, "délai dépassé"},
    {ERROR_WINHTTP_INVALID_URL, "adresse invalide"},
    {ERROR_WINHTTP_UNRECOGNIZED_SCHEME, "protocole de l'adresse non reconnu"},
    {ERROR_WINHTTP_NAME_NOT_RESOLVED, "nom du serveur introuvable (DNS)"},
    {ERROR_WINHTTP_OPERATION_CANCELLED, "opération annulée"},
    {ERROR_WINHTTP_CANNOT_CONNECT, "connexion refusée ou serveur injoignable"},
    {ERROR_WINHTTP_CONNECTION_ERROR, "connexion interrompue par le serveur ou le réseau"},
    {ERROR_WINHTTP_INVALID_SERVER_RESPONSE, "réponse du serveur invalide"},
    {ERROR_WINHTTP_SECURE_FAILURE, "certificat du serveur refusé"},
    {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, "échec de la négociation TLS"},
    {ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, "certificat du serveur expiré ou pas encore valide"},
    {ERROR_WINHTTP_SECURE_CERT_CN_INVALID, "le certificat ne porte pas le nom du serveur"},
    {ERROR_WINHTTP_SECURE_INVALID_CA, "autorité de certification inconnue"},
    {ERROR_WINHTTP_SECURE_CERT_REV_FAILED, "révocation du certificat invérifiable"},
    {ERROR_WINHTTP_SECURE_CERT_REVOKED, "certificat du serveur révoqué"},
    {ERROR_WINHTTP_SECURE_INVALID_CERT, "certificat du serveur invalide"},
    {ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED, "le serveur demande un certificat client"},
    {ERROR_WINHTTP_AUTODETECTION_FAILED, "détection automatique du proxy en échec"},
    {static_cast<DWORD>(CERT_E_UNTRUSTEDROOT), "racine de certification non approuvée"},
    {static_cast<DWORD>(CERT_E_EXPIRED), "certificat expiré ou pas encore valide"},
    {static_cast<DWORD>(CERT_E_CN_NO_MATCH), "le certificat ne porte pas le nom du serveur"},
    {static_cast<DWORD>(CERT_E_REVOKED), "certificat révoqué"},
}};

// WinHTTP's own codes are in winhttp.dll's message table, the others in the system's.
std::string systemWords(DWORD code, HMODULE messages) {
  const bool ownCode = code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST;
  if (ownCode && messages == nullptr) return {};
  return messageText(code, ownCode ? messages : nullptr);
}

}  // namespace

std::string winhttpErrorText(DWORD code, HMODULE messages) {
  std::string text = "erreur WinHTTP (" + std::to_string(code) + ")";
  std::string words = systemWords(code, messages);
  if (words.empty()) {
    for (const auto& [known, french] : kFrenchWords)
      if (known == code) words = french;
  }
  if (!words.empty()) text += " : " + words;
  return text;
}

std::string winhttpErrorText(DWORD code) {
  return winhttpErrorText(code, GetModuleHandleW(L"winhttp.dll"));
}

}  // namespace korvid::platform
