#pragma once
// The text catalogue: every text the windows show, by key, in the launch's language (Canadian
// English, Canadian French, Mexican Spanish or German), read from the property files among the
// program's resources. One catalogue per process; its language never changes once chosen.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "logger/QlnLogger.h"

namespace qln {

class Texts {
 public:
  struct Locale {
    std::string language;
    std::string country;
    // "fr_CA"
    std::string Written() const { return language + "_" + country; }
    bool operator==(const Locale&) const = default;
  };

  // The bytes of a resource ("UIResources/Texts_fr_CA.properties"); throws when missing.
  using ResourceReader = std::function<std::string(const std::string& resourceName)>;

  // Creates the catalogue for the code's locale unless one exists. The code is taken as given
  // (not lower-cased).
  static void initInstance(const std::string& languageCode);
  // The catalogue; created on first use from the system's user language, lower-cased. Safe
  // from any thread, also when the launch thread and the GUI thread ask first at once.
  static std::shared_ptr<const Texts> GetInstance();
  // The locale whose file serves a language code: the first of fr, en, es, de that the code
  // contains (case-sensitive), else English.
  static Locale getLocale(const std::string& languageCode);

  // Loads the locale's file, else the English one; a catalogue without either gives empty
  // texts.
  Texts(const Locale& locale, const ResourceReader& read);

  // The key's text; the empty text (and an error line) without a table or without the key.
  std::string GetText(const std::string& key) const;
  // The locale whose file was loaded (or, without any, the first one asked for).
  const Locale& GetLocale() const { return locale_; }

  // The program's reader: the Qt resources under ":/".
  static std::string ReadResource(const std::string& resourceName);
  // Forgets the process-wide catalogue (tests).
  static void ResetForTests();

 private:
  static std::shared_ptr<const Texts> Create(const std::string& languageCode);

  Logger log_;
  Locale locale_;
  bool loaded_ = false;
  std::map<std::string, std::string> bundle_;
};

}  // namespace qln
