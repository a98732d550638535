/*
 * Checks how a language code chooses a text catalogue, what the catalogue files hold, and what a
 * caller gets when a file or a key is absent. Most tests build a Texts from a locale and a reader
 * function, so the same lookup can run on the real resources or on a reader that fails for chosen
 * names. Failures show as an empty text or a fallback to English, so the captured log is compared
 * along with the text. The last test uses the shared instance instead and therefore resets it
 * before and after.
 */
#include "ui/Texts.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <stdexcept>

#include "support/fakes/CapturedLog.h"
#include "tools/Properties.h"

namespace qln {
namespace {

// The 29 keys that every catalogue file holds.
const std::set<std::string> kKeys = {
    "btnStop", "btnConfirm", "lblSharing", "lblSharingPause", "lblConnInProg",
    "lblSettingTitle", "lblSettingsInfo", "cmbProfilPerformance", "cmbProfilQuality",
    "lblProfilDetailPerformance", "lblProfilDetailQuality", "settingButton", "cmbScreenCapture",
    "lblScreenCapture", "cmdNoUsers", "lblRdcTitle", "lblRdcInfo", "rdcButton", "rdcButtonAlt",
    "lblRdpTitle", "lblRdpInfo", "rdpButton", "rdpButtonAlt", "msgErrorTitle", "msgErrorNoParams",
    "msgErrorSharingInProgress", "msgErrorPublisherNotConnectInCorvel", "msgErrorNoFmsConn",
    "msgDownloadParamsInvalid"};

// Texts of the real files (through the Qt resources of the program).
Texts Catalogue(const std::string& code) { return Texts(Texts::getLocale(code), &Texts::ReadResource); }

// Matching is case-sensitive and finds the letters anywhere: "deutsch" holds "de", while "FR",
// "DE", "it" and the empty code match nothing and give English. Order matters when two match:
// "defr" gives French and "ende" English, though both hold "de".
TEST(Texts, LanguageCodesChooseACatalogueByContainment) {
  const std::pair<const char*, const char*> cases[] = {
      {"fr", "fr_CA"},    {"FR", "en_CA"},      {"fr-ca", "fr_CA"}, {"defr", "fr_CA"},
      {"ende", "en_CA"},  {"deutsch", "de_DE"}, {"es", "es_MX"},    {"es-MX", "es_MX"},
      {"en", "en_CA"},    {"it", "en_CA"},      {"", "en_CA"},      {"DE", "en_CA"},
  };
  for (const auto& [code, locale] : cases) {
    EXPECT_EQ(Texts::getLocale(code).Written(), locale) << code;
    // Also shows that the chosen file was really loaded, since a failed load would turn the locale
    // into en_CA.
    EXPECT_EQ(Catalogue(code).GetLocale().Written(), locale) << code;
  }
}

TEST(Texts, EveryFileHoldsTheSameKeysWithTheirTexts) {
  for (const char* locale : {"en_CA", "fr_CA", "es_MX", "de_DE"}) {
    // Read directly and not through a Texts object, whose fallback to English would hide a missing
    // file.
    const auto table = properties::Parse(
        Texts::ReadResource(std::string("UIResources/Texts_") + locale + ".properties"));
    std::set<std::string> keys;
    for (const auto& [key, text] : table) {
      keys.insert(key);
      EXPECT_FALSE(text.empty()) << locale << " " << key;
    }
    // Comparing whole sets catches an extra key as well as a missing one.
    EXPECT_EQ(keys, kKeys) << locale;
  }
  // Accents arrive as UTF-8; texts in another language than their file's stay as they are;
  // the Spanish profile label keeps its trailing blank.
  EXPECT_EQ(Catalogue("fr").GetText("btnStop"), "Arr\u00eater");
  EXPECT_EQ(Catalogue("en").GetText("btnConfirm"), "Confirmar");
  EXPECT_EQ(Catalogue("de").GetText("btnConfirm"), "Bevestigen");
  EXPECT_EQ(Catalogue("es").GetText("lblScreenCapture"), "S\u00e9lectionner l'\u00e9cran \u00e0 partager :");
  EXPECT_EQ(Catalogue("es").GetText("lblSettingsInfo"), "Seleccionar un perfil de captura ");
  EXPECT_EQ(Catalogue("de").GetText("cmbProfilQuality"), "Bildqualit\u00e4t");
  // The lookup leaves the %I% mark as it is; the toolbar's label shows a screen number in its
  // place.
  EXPECT_EQ(Catalogue("en").GetText("lblSharing"), "Your screen %I% is currently shared");
}

using Lines = std::vector<std::string>;

TEST(Texts, AnUnknownKeyGivesTheEmptyTextAndNamesKeyAndLocale) {
  test::CapturedLog log;
  EXPECT_EQ(Catalogue("de").GetText("noSuchKey"), "");
  EXPECT_EQ(log.LinesWith("Texts "), Lines{"Texts ERROR Key 'noSuchKey' not found in de_DE"});
}

// A reader that fails for the named files, or returns damaged text for them.
Texts::ResourceReader Reader(std::set<std::string> missing, std::set<std::string> damaged = {}) {
  // The sets are captured by copy, so the reader outlives the arguments. Names in neither set read
  // the real file, which lets French fail while English still loads.
  return [missing, damaged](const std::string& name) {
    if (missing.count(name)) throw std::runtime_error("Can't find resource " + name);
    // "zz" is not hexadecimal, so the escape cannot be decoded.
    if (damaged.count(name)) return std::string("btnStop=\\u00zz\r\n");
    return Texts::ReadResource(name);
  };
}

TEST(Texts, AMissingOrDamagedFileFallsBackToEnglishSilently) {
  const std::string french = "UIResources/Texts_fr_CA.properties";
  for (const auto& read : {Reader({french}), Reader({}, {french})}) {
    test::CapturedLog log;
    const Texts texts(Texts::getLocale("fr"), read);
    EXPECT_EQ(texts.GetLocale().Written(), "en_CA");
    EXPECT_EQ(texts.GetText("btnStop"), "Stop");
    EXPECT_EQ(log.LinesWith("Texts "), Lines{});
  }
}

TEST(Texts, WithoutAnyFileEveryTextIsEmptyAndLogged) {
  // Held outside the block so that loading and looking up are each checked against a log of their
  // own.
  std::optional<Texts> texts;
  {
    test::CapturedLog log;
    texts.emplace(Texts::getLocale("fr"), Reader({"UIResources/Texts_fr_CA.properties",
                                                  "UIResources/Texts_en_CA.properties"}));
    EXPECT_EQ(log.LinesWith("Texts "),
              Lines{"Texts ERROR Bundle not found for fr_CA and not found for en_CA"});
  }
  test::CapturedLog log;
  EXPECT_EQ(texts->GetText("btnStop"), "");
  // The failed fallback has left the locale at en_CA, so only that one is named, and no line about
  // the key is added.
  EXPECT_EQ(log.LinesWith("Texts "), Lines{"Texts ERROR Bundle not found for en_CA"});
}

TEST(Texts, TheFirstLanguageOfTheProcessStays) {
  Texts::ResetForTests();
  Texts::initInstance("fr");
  Texts::initInstance("de");
  EXPECT_EQ(Texts::GetInstance()->GetLocale().Written(), "fr_CA");
  EXPECT_EQ(Texts::GetInstance()->GetText("msgErrorTitle"), "Avertissement");
  // Keeps French from reaching later tests in the same process.
  Texts::ResetForTests();
}

}  // namespace
}  // namespace qln
