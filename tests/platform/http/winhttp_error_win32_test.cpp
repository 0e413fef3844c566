// A WinHTTP failure names its code and what it means: the system's words where
// it has them, a few French words of ours for the common failures otherwise.
#include "platform/http/winhttp_error_win32.h"

#include <gtest/gtest.h>

#include "platform/http/http.h"
#include "platform/winapi/last_error_win32.h"

namespace korvid::platform {
namespace {

// A module without a message table (this test program) stands for a system
// whose winhttp.dll has none, as under Wine or without the language pack.
TEST(WinHttpErrorText, CommonCodesGetFrenchWordsWhenTheSystemHasNone) {
  const HMODULE noTable = GetModuleHandleW(nullptr);
  const struct {
    DWORD code;
    const char* text;
  } cases[] = {
      {12007, "erreur WinHTTP (12007) : nom du serveur introuvable (DNS)"},
      {12029, "erreur WinHTTP (12029) : connexion refusée ou serveur injoignable"},
      {12002, "erreur WinHTTP (12002) : délai dépassé"},
      {12030, "erreur WinHTTP (12030) : connexion interrompue par le serveur ou le réseau"},
      {12152, "erreur WinHTTP (12152) : réponse du serveur invalide"},
      {12157, "erreur WinHTTP (12157) : échec de la négociation TLS"},
      {12175, "erreur WinHTTP (12175) : certificat du serveur refusé"},
      {12037, "erreur WinHTTP (12037) : certificat du serveur expiré ou pas encore valide"},
      {12038, "erreur WinHTTP (12038) : le certificat ne porte pas le nom du serveur"},
      {12045, "erreur WinHTTP (12045) : autorité de certification inconnue"},
      // A code outside the table keeps the bare number rather than a guess.
      {12004, "erreur WinHTTP (12004)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(winhttpErrorText(c.code, noTable), c.text);
    EXPECT_EQ(winhttpErrorText(c.code, nullptr), c.text);
  }
}

// Codes from outside WinHTTP (certificate chain checks, Windows errors) are
// looked up in the system's own table, which Wine has too.
TEST(WinHttpErrorText, OtherCodesTakeTheSystemsWords) {
  const std::string words = windowsErrorText(ERROR_ACCESS_DENIED);
  ASSERT_NE(words, "erreur Windows 5");
  EXPECT_EQ(winhttpErrorText(ERROR_ACCESS_DENIED), "erreur WinHTTP (5) : " + words);
}

// winhttp.dll's own table where the system has one (Windows), our words where it
// has none (Wine): never the bare number for a name that does not resolve.
TEST(WinHttpErrorText, LoadedWinHttpGivesWordsForACommonCode) {
  const std::string text = winhttpErrorText(12007);
  const std::string prefix = "erreur WinHTTP (12007) : ";
  ASSERT_EQ(text.substr(0, prefix.size()), prefix) << text;
  EXPECT_GT(text.size(), prefix.size()) << text;
}

// A real exchange that fails: nothing listens on port 1 of this machine.
TEST(WinHttpErrorText, RefusedConnectionSaysWhatHappened) {
  Result<HttpClientPtr> client = NewHttpClient(HttpClientOptions{std::chrono::seconds(20), ""});
  ASSERT_TRUE(client) << client.error().text();
  HttpRequest req;
  req.method = "GET";
  req.url = "http://127.0.0.1:1/";
  Result<HttpResponse> r = (*client)->Do(Context::background(), req);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("erreur WinHTTP (12029) : "), std::string::npos)
      << r.error().text();
}

}  // namespace
}  // namespace korvid::platform
