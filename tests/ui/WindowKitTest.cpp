// The window kit on the offscreen platform: the painted button's faces, layout and press, the
// pop-up base's header geometry and life cycle, and the font set's fall-back.
#include <QImage>
#include <QLabel>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "support/fakes/CapturedLog.h"
#include "support/fakes/QtApp.h"
#include "ui/BaseWindow.h"
#include "ui/ColorShape.h"
#include "ui/Colors.h"
#include "ui/CustomButton.h"
#include "ui/Fonts.h"

namespace qln {
namespace {

class WindowKitTest : public ::testing::Test {
 protected:
  void SetUp() override { test::QtApp(); }
};

QRgb Pixel(QWidget& widget, int x, int y) {
  return widget.grab().toImage().pixel(x, y) & 0xFFFFFF;
}

QRgb Rgb(const QColor& color) { return color.rgb() & 0xFFFFFF; }

// A 120 x 26 button with the default faces, built and placed at its face size.
std::unique_ptr<CustomButton> Button(QString icon = {}, QString text = {}) {
  auto button = std::make_unique<CustomButton>(120, 26, icon, text);
  button->Init();
  button->setGeometry(0, 0, 120, 26);
  return button;
}

TEST_F(WindowKitTest, AButtonStoresOneMoreRowThanItPaints) {
  auto button = Button();
  EXPECT_EQ(button->FaceHeight(), 27);
  ASSERT_TRUE(button->NormalFace());
  EXPECT_EQ(button->NormalFace()->IconWidth(), 120);
  EXPECT_EQ(button->NormalFace()->IconHeight(), 27);
  // Every pixel of the 120 x 26 button is the face: no outline shows.
  const QImage image = button->grab().toImage();
  for (const QPoint p : {QPoint(0, 0), QPoint(119, 0), QPoint(0, 25), QPoint(119, 25), QPoint(60, 13)}) {
    EXPECT_EQ(image.pixel(p) & 0xFFFFFF, Rgb(Colors::colorBgButton)) << p.x() << "," << p.y();
  }
}

TEST_F(WindowKitTest, TheFaceFollowsTheButtonsState) {
  struct Case {
    const char* name;
    std::function<void(CustomButton&)> make;
    QColor face;
  };
  const Case cases[] = {
      {"normal", [](CustomButton&) {}, Colors::colorBgButton},
      {"under the pointer", [](CustomButton& b) { b.setAttribute(Qt::WA_UnderMouse); },
       Colors::colorOverButton},
      {"pressed", [](CustomButton& b) { b.setDown(true); }, Colors::colorPressedButton},
      {"disabled", [](CustomButton& b) { b.setEnabled(false); }, Colors::colorDisableBgButton},
      {"disabled under the pointer",
       [](CustomButton& b) {
         b.setEnabled(false);
         b.setAttribute(Qt::WA_UnderMouse);
       },
       Colors::colorDisableBgButton},
      {"active", [](CustomButton& b) { b.SetActiveColor(Colors::colorGreen); }, Colors::colorGreen},
      {"active under the pointer",
       [](CustomButton& b) {
         b.SetActiveColor(Colors::colorGreen, Colors::colorGreenOver);
         b.setAttribute(Qt::WA_UnderMouse);
       },
       Colors::colorGreenOver},
      {"active, then restored",
       [](CustomButton& b) {
         b.SetActiveColor(Colors::colorGreen);
         b.RemoveActiveColor();
       },
       Colors::colorBgButton},
      {"disabled while active, then enabled",
       [](CustomButton& b) {
         b.SetActiveColor(Colors::colorGreen);
         b.setEnabled(false);
         b.setEnabled(true);
       },
       Colors::colorBgButton},
  };
  for (const auto& c : cases) {
    auto button = Button({}, "Apply");
    c.make(*button);
    EXPECT_EQ(Pixel(*button, 3, 3), Rgb(c.face)) << c.name;
  }
}

TEST_F(WindowKitTest, DisablingShowsTheDisabledTextColourAndTwiceChangesNothing) {
  auto button = Button({}, "Apply");
  const auto textColour = [&] {
    return button->TextLabel()->palette().color(QPalette::WindowText).rgb() & 0xFFFFFF;
  };
  EXPECT_EQ(textColour(), 0xFFFFFFu);
  button->setEnabled(false);
  EXPECT_EQ(textColour(), Rgb(Colors::colorDisableBgButtonText));
  button->SetActiveColor(Colors::colorGreen);  // a face change while disabled...
  button->setEnabled(false);                   // ...is not undone by a second disabling
  EXPECT_EQ(Pixel(*button, 3, 3), Rgb(Colors::colorGreen));
  button->setEnabled(true);
  EXPECT_EQ(textColour(), 0xFFFFFFu);
}

TEST_F(WindowKitTest, PictureAndTextShareOneCentredRowWithWiderCells) {
  auto both = Button("ico_stop.png", "Stop");
  both->grab();  // lays the row out
  QWidget* picture = both->PictureLabel();
  QLabel* text = both->TextLabel();
  ASSERT_TRUE(picture && text);
  EXPECT_EQ(picture->width(), 12 + 6);
  EXPECT_EQ(text->width(), text->sizeHint().width() + 6);
  EXPECT_EQ(text->x(), picture->x() + picture->width());
  const int left = picture->x();
  const int right = 120 - (text->x() + text->width());
  EXPECT_LE(std::abs(left - right), 1);

  auto pictureOnly = Button("ico_pause.png");
  pictureOnly->grab();
  EXPECT_EQ(pictureOnly->PictureLabel()->width(), 20);
  EXPECT_FALSE(pictureOnly->TextLabel());

  auto textOnly = Button({}, "Stop");
  textOnly->grab();
  EXPECT_EQ(textOnly->TextLabel()->width(), textOnly->TextLabel()->sizeHint().width());
}

TEST_F(WindowKitTest, ATextTooLongForTheFaceIsSetSmallerRatherThanCutOff) {
  const QFont bold = Fonts::GetInstance().GetBold().Derive(FontFace::kBold, 12);
  for (const auto& [text, shrinks] : std::vector<std::pair<QString, bool>>{
           {"Kontrolle wieder \u00fcbernehmen", true}, {"Apply", false}}) {
    auto button = std::make_unique<CustomButton>(156, 26, QString(), QStringLiteral(" "));
    button->SetFont(bold);
    button->Init();
    button->SetText(text);
    QLabel* label = button->TextLabel();
    EXPECT_LE(label->sizeHint().width(), 156 - 4) << text.toStdString();
    EXPECT_EQ(label->font().pixelSize() < 12, shrinks) << text.toStdString();
  }
}

TEST_F(WindowKitTest, SwitchingByIconShowsTheDisabledPictureOnlyWhenThereIsOne) {
  auto withDisabled = Button("ico_pause.png");
  withDisabled->SetDisableIcon("ico_pauseDisabled.png");
  const QWidget* enabledPicture = withDisabled->PictureLabel();
  withDisabled->setEnableByIcon(false);
  EXPECT_NE(withDisabled->PictureLabel(), enabledPicture);
  EXPECT_FALSE(withDisabled->isEnabled());
  // The face keeps its colour: only the picture tells a disabled icon button.
  EXPECT_EQ(Pixel(*withDisabled, 1, 1), Rgb(Colors::colorBgButton));

  auto withoutDisabled = Button("ico_pause.png");
  const QWidget* picture = withoutDisabled->PictureLabel();
  withoutDisabled->setEnableByIcon(false);
  EXPECT_EQ(withoutDisabled->PictureLabel(), picture);
}

TEST_F(WindowKitTest, APressCarriesItsModifiersAndADisabledButtonIgnoresIt) {
  auto button = Button({}, "Stop");
  std::vector<Qt::KeyboardModifiers> presses;
  button->SetPressHandler([&](Qt::KeyboardModifiers m) { presses.push_back(m); });
  const auto press = [&](Qt::KeyboardModifiers modifiers) {
    QMouseEvent event(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                      Qt::LeftButton, modifiers);
    QApplication::sendEvent(button.get(), &event);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                        Qt::NoButton, modifiers);
    QApplication::sendEvent(button.get(), &release);
  };
  press(Qt::NoModifier);
  press(Qt::ShiftModifier);
  button->setEnabled(false);
  press(Qt::NoModifier);
  ASSERT_EQ(presses.size(), 2u);
  EXPECT_EQ(presses[0], Qt::NoModifier);
  EXPECT_EQ(presses[1], Qt::ShiftModifier);
}

TEST_F(WindowKitTest, AMissingPictureIsLoggedAndTheButtonKeepsItsFace) {
  test::CapturedLog log;
  auto button = Button("no_such_picture.png", "Stop");
  const auto lines = log.LinesWith("Cannot load the picture /UIResources/no_such_picture.png");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("CustomButton ERROR ", 0), 0u) << lines[0];
  EXPECT_FALSE(button->IsInit());
  EXPECT_EQ(Pixel(*button, 3, 3), Rgb(Colors::colorBgButton));
}

// The smallest concrete pop-up: the base's content only.
class PlainWindow final : public BaseWindow {
 public:
  PlainWindow(int x, int y, int width, int height)
      : BaseWindow(x, y, width, height, KitDialog::kDoNothingOnClose, false, "Settings") {
    init();
  }
};

TEST_F(WindowKitTest, APopUpHasItsBorderHeaderAndTitleWhereTheyBelong) {
  PlainWindow window(100, 50, 244, 150);
  ASSERT_TRUE(window.Dialog());
  EXPECT_EQ(window.Header()->geometry(), QRect(1, 1, 242, 30));
  EXPECT_EQ(window.TitleLabel()->geometry(), QRect(6, 4, 229, 22));
  EXPECT_EQ(window.TitleLabel()->text(), "Settings");
  EXPECT_EQ(window.TitleLabel()->font().pixelSize(), 14);
  EXPECT_EQ(window.GetBounds(), QRect(100, 50, 244, 150));
  const QImage image = window.Dialog()->grab().toImage();
  EXPECT_EQ(image.pixel(0, 0) & 0xFFFFFF, Rgb(Colors::colorBg));      // border
  EXPECT_EQ(image.pixel(243, 149) & 0xFFFFFF, Rgb(Colors::colorBg));  // border
  EXPECT_EQ(image.pixel(2, 2) & 0xFFFFFF, Rgb(Colors::colorOverMainIcoButton));
  EXPECT_EQ(image.pixel(242, 30) & 0xFFFFFF, Rgb(Colors::colorOverMainIcoButton));
  EXPECT_EQ(image.pixel(2, 31) & 0xFFFFFF, Rgb(Colors::colorBgChild));
  EXPECT_EQ(image.pixel(120, 100) & 0xFFFFFF, Rgb(Colors::colorBgChild));

  window.SetActiveHeaderColor(Colors::colorGreen);
  EXPECT_EQ(window.Dialog()->grab().toImage().pixel(2, 2) & 0xFFFFFF, Rgb(Colors::colorGreen));
  window.RemoveHeaderColor();
  EXPECT_EQ(window.Dialog()->grab().toImage().pixel(2, 2) & 0xFFFFFF,
            Rgb(Colors::colorOverMainIcoButton));
}

TEST_F(WindowKitTest, AClearedWindowHasNoDialogAndIgnoresEverything) {
  PlainWindow window(0, 0, 244, 150);
  window.SetVisible(true);
  EXPECT_TRUE(window.IsVisible());
  window.Clear();
  EXPECT_FALSE(window.Dialog());
  EXPECT_FALSE(window.IsVisible());
  EXPECT_FALSE(window.GetBounds());
  window.SetVisible(true);
  window.SetLocation(5, 5);
  window.SetTitleWindow("again");
  EXPECT_FALSE(window.IsVisible());
}

TEST_F(WindowKitTest, TheFontsAreLatoFromTheResources) {
  const Fonts fonts(&Fonts::LoadApplicationFont);
  for (const FontFace* face : {&fonts.GetDefault(), &fonts.GetSemiBold(), &fonts.GetLight(),
                               &fonts.GetItalic(), &fonts.GetBold(), &fonts.GetBoldItalic()}) {
    EXPECT_EQ(face->Family(), "Lato");
  }
  const QFont title = fonts.GetSemiBold().Derive(FontFace::kPlain, 14);
  EXPECT_EQ(title.pixelSize(), 14);
  EXPECT_EQ(title.weight(), QFont::DemiBold);
  EXPECT_EQ(fonts.GetBold().Derive(FontFace::kBold, 12).weight(), QFont::Bold);
  EXPECT_TRUE(fonts.GetBoldItalic().Derive(FontFace::kPlain, 12).italic());
}

TEST_F(WindowKitTest, FontsThatCannotLoadBecomeVerdanaForAllSixFaces) {
  test::CapturedLog log;
  int loads = 0;
  const Fonts fonts([&](const QString& path) -> QString {
    if (++loads == 3) throw std::runtime_error("Cannot load the font " + path.toStdString());
    return "Lato";
  });
  const auto lines = log.LinesWith("Cannot load the font :/UIResources/segoe_light.ttf");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("Fonts ERROR ", 0), 0u) << lines[0];
  struct Expected {
    const FontFace& face;
    int style;
  };
  const Expected expected[] = {
      {fonts.GetDefault(), FontFace::kPlain}, {fonts.GetSemiBold(), FontFace::kBold},
      {fonts.GetLight(), FontFace::kPlain},   {fonts.GetItalic(), FontFace::kItalic},
      {fonts.GetBold(), FontFace::kBold},     {fonts.GetBoldItalic(), FontFace::kItalic},
  };
  for (const auto& e : expected) {
    EXPECT_EQ(e.face.Family(), "Verdana");
    EXPECT_EQ(e.face.Style(), e.style);
    EXPECT_EQ(e.face.Size(), 10);
  }
}

}  // namespace
}  // namespace qln
