// The clipboard through Qt: every format comes back, another program's content is never
// overwritten, and a worker's call waits for the GUI thread at most its limit.
#include "ui/GuiClipboard.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <future>
#include <thread>

#include "support/fakes/QtApp.h"

namespace qln {
namespace {

using namespace std::chrono_literals;

class GuiClipboardTest : public ::testing::Test {
 protected:
  // The GUI thread of these tests is the test's own (main) thread. The clipboard is the
  // offscreen platform's own: the X11 one is proven with remote control.
  static void SetUpTestSuite() { test::QtApp(); }
  void SetUp() override { Clipboard()->clear(); }

  static QClipboard* Clipboard() { return QGuiApplication::clipboard(); }

  // Runs a clipboard call on a worker while this (GUI) thread keeps handling its events.
  template <class Call>
  static auto FromWorker(Call call) {
    auto result = std::async(std::launch::async, call);
    test::ProcessEventsUntil([&] { return result.wait_for(0ms) == std::future_status::ready; });
    return result.get();
  }
};

TEST_F(GuiClipboardTest, EveryFormatComesBackAfterAPaste) {
  auto* data = new QMimeData;
  data->setText("plain");
  data->setHtml("<b>rich</b>");
  data->setData("application/x-quillon-test", QByteArray("\0\1\2", 3));
  Clipboard()->setMimeData(data);

  GuiClipboard clipboard;
  const auto saved = clipboard.Save();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->formats.size(), 3u);
  EXPECT_TRUE(clipboard.SetText("\xC3\xA9t\xC3\xA9"));
  EXPECT_EQ(clipboard.Text(), "\xC3\xA9t\xC3\xA9");
  EXPECT_TRUE(clipboard.RestoreIfUnchanged(*saved));

  const QMimeData* back = Clipboard()->mimeData();
  EXPECT_EQ(back->text(), "plain");
  EXPECT_EQ(back->html(), "<b>rich</b>");
  EXPECT_EQ(back->data("application/x-quillon-test"), QByteArray("\0\1\2", 3));
}

TEST_F(GuiClipboardTest, WhatAnotherProgramPutThereIsLeftAlone) {
  Clipboard()->setText("before");
  GuiClipboard clipboard;
  const auto saved = clipboard.Save();
  ASSERT_TRUE(saved);
  ASSERT_TRUE(clipboard.SetText("ours"));
  Clipboard()->setText("theirs");
  EXPECT_FALSE(clipboard.RestoreIfUnchanged(*saved));
  EXPECT_EQ(Clipboard()->text(), "theirs");
  // A restore without a write before it has nothing to put back either.
  EXPECT_FALSE(clipboard.RestoreIfUnchanged(*saved));
}

TEST_F(GuiClipboardTest, AnEmptyClipboardIsPutBackEmpty) {
  GuiClipboard clipboard;
  const auto saved = clipboard.Save();
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->formats.empty());
  ASSERT_TRUE(clipboard.SetText("secret"));
  EXPECT_TRUE(clipboard.RestoreIfUnchanged(*saved));
  EXPECT_EQ(clipboard.Text(), std::nullopt);
}

TEST_F(GuiClipboardTest, AWorkerIsServedByTheGuiThread) {
  Clipboard()->setText("before");
  GuiClipboard clipboard;
  const auto saved = FromWorker([&] { return clipboard.Save(); });
  ASSERT_TRUE(saved);
  EXPECT_TRUE(FromWorker([&] { return clipboard.SetText("#"); }));
  EXPECT_EQ(FromWorker([&] { return clipboard.Text(); }), "#");
  EXPECT_TRUE(FromWorker([&] { return clipboard.RestoreIfUnchanged(*saved); }));
  EXPECT_EQ(Clipboard()->text(), "before");
}

TEST_F(GuiClipboardTest, AGuiThreadThatDoesNotAnswerCostsTheWorkerItsLimitOnly) {
  Clipboard()->setText("before");
  GuiClipboard clipboard(100ms);
  const auto start = std::chrono::steady_clock::now();
  // This thread handles no events meanwhile.
  auto result = std::async(std::launch::async, [&] { return clipboard.SetText("late"); });
  EXPECT_FALSE(result.get());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // The abandoned call does nothing once the GUI thread gets to it.
  QCoreApplication::processEvents();
  EXPECT_EQ(Clipboard()->text(), "before");
}

}  // namespace
}  // namespace qln
