#include "ui/Texts.h"

#include <QFile>
#include <QLocale>

#include <iostream>
#include <mutex>
#include <stdexcept>

#include "tools/JavaText.h"
#include "tools/Properties.h"

namespace qln {
namespace {

// The resource folder without its leading "/", then the catalogue's own name.
constexpr const char* kBaseName = "UIResources/Texts";

const Texts::Locale kEnglish{"en", "CA"};

// The languages in the order a code is tested against them.
const std::pair<const char*, Texts::Locale> kLocales[] = {
    {"fr", {"fr", "CA"}},
    {"en", kEnglish},
    {"es", {"es", "MX"}},
    {"de", {"de", "DE"}},
};

std::string FileName(const Texts::Locale& locale) {
  return std::string(kBaseName) + "_" + locale.Written() + ".properties";
}

struct Instance {
  std::mutex mutex;  // one creation at a time: a box may race the launch
  std::shared_ptr<const Texts> texts;
};

Instance& instance() {
  static Instance s;
  return s;
}

// The system's user language ("fr" of fr_CA), lower-cased.
std::string UserLanguage() {
  const std::string name = QLocale::system().name().toStdString();
  return jtext::ToLowerAscii(name.substr(0, name.find('_')));
}

}  // namespace

Texts::Locale Texts::getLocale(const std::string& languageCode) {
  for (const auto& [part, locale] : kLocales) {
    if (languageCode.find(part) != std::string::npos) return locale;
  }
  return kEnglish;
}

std::string Texts::ReadResource(const std::string& resourceName) {
  // The catalogue names its files with the resource folder in front, as "UIResources/...".
  QFile file(QStringLiteral(":/") + QString::fromStdString(resourceName));
  if (!file.open(QIODevice::ReadOnly)) {
    throw std::runtime_error("Can't find resource " + resourceName);
  }
  const QByteArray bytes = file.readAll();
  return bytes.toStdString();
}

Texts::Texts(const Locale& locale, const ResourceReader& read)
    : log_(QlnLogger::GetLogger("Texts")), locale_(locale) {
  const auto load = [&](const Locale& which) {
    bundle_ = properties::Parse(read(FileName(which)));
    loaded_ = true;
  };
  try {
    load(locale);
    return;
  } catch (const std::exception&) {
    locale_ = kEnglish;
  }
  try {
    load(kEnglish);
  } catch (const std::exception& e) {
    std::cerr << QlnLogger::GetStrStackTrace(e) << std::endl;
    log_->error("Bundle not found for {} and not found for {}", locale.Written(),
                kEnglish.Written());
  }
}

std::string Texts::GetText(const std::string& key) const {
  if (!loaded_) {
    log_->error("Bundle not found for {}", locale_.Written());
    return {};
  }
  const auto found = bundle_.find(key);
  if (found == bundle_.end()) {
    std::cerr << QlnLogger::GetStrStackTrace(std::out_of_range(
                     "Can't find resource for bundle " + std::string(kBaseName) + ", key " + key))
              << std::endl;
    log_->error("Key '{}' not found in {}", key, locale_.Written());
    return {};
  }
  return found->second;
}

std::shared_ptr<const Texts> Texts::Create(const std::string& languageCode) {
  return std::make_shared<const Texts>(getLocale(languageCode), &Texts::ReadResource);
}

void Texts::initInstance(const std::string& languageCode) {
  auto& s = instance();
  std::lock_guard lock(s.mutex);
  if (!s.texts) s.texts = Create(languageCode);
}

std::shared_ptr<const Texts> Texts::GetInstance() {
  auto& s = instance();
  std::lock_guard lock(s.mutex);
  if (!s.texts) s.texts = Create(UserLanguage());
  return s.texts;
}

void Texts::ResetForTests() {
  auto& s = instance();
  std::lock_guard lock(s.mutex);
  s.texts.reset();
}

}  // namespace qln
