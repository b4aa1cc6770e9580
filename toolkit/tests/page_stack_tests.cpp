/*
 * Drives a page stack through push, replace and pop, and checks which page is on top, which are
 * visible and which are deleted. Pages are handed over as parentless widgets. A QPointer turns
 * null once its page is gone, which is how the tests see a deletion after flushing the pending
 * ones.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>

#include "kovrel/toolkit/page_stack.h"

using kovrel::toolkit::PageStack;

namespace {

QWidget* named(const char* name) {
  auto* page = new QWidget;
  page->setObjectName(QString::fromLatin1(name));
  return page;
}

void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

}  // namespace

TEST(PageStack, PushPopReplaceAndPopToFirst) {
  PageStack stack;
  stack.resize(400, 300);
  stack.show();
  int changes = 0;
  QObject::connect(&stack, &PageStack::changed, [&] { ++changes; });

  stack.push(named("home"));
  QPointer<QWidget> chat = named("chat");
  stack.push(chat);
  EXPECT_EQ(stack.depth(), 2);
  EXPECT_EQ(stack.top(), chat);
  EXPECT_TRUE(chat->isVisible());
  EXPECT_FALSE(stack.page(0)->isVisible());

  QPointer<QWidget> profile = named("profile");
  stack.replace(profile);
  flushDeletes();
  EXPECT_TRUE(chat.isNull()) << "a replaced page is deleted";
  EXPECT_EQ(stack.depth(), 2);
  EXPECT_EQ(stack.top(), profile);

  stack.push(named("dialog-page"));
  stack.push(named("more"));
  // Four pages are stacked here: home, profile, dialog-page and more. All but home must go.
  stack.popToFirst();
  flushDeletes();
  EXPECT_EQ(stack.depth(), 1);
  EXPECT_TRUE(profile.isNull());
  EXPECT_EQ(stack.top()->objectName(), "home");
  EXPECT_TRUE(stack.top()->isVisible());

  EXPECT_FALSE(stack.pop()) << "the first page stays";
  EXPECT_EQ(stack.depth(), 1);
  // Four pushes, one replace and one popToFirst make 6: dropping three pages at once signals once,
  // and the refused pop signals nothing.
  EXPECT_EQ(changes, 6);
}

TEST(PageStack, PopShowsThePageBelowAndFindsItsStack) {
  PageStack stack;
  stack.show();
  auto* home = named("home");
  stack.push(home);
  auto* chat = named("chat");
  auto* inner = new QWidget(chat);
  stack.push(chat);
  EXPECT_EQ(PageStack::of(inner), &stack);
  EXPECT_TRUE(stack.pop());
  EXPECT_EQ(stack.top(), home);
  EXPECT_TRUE(home->isVisible());
  EXPECT_EQ(PageStack::of(&stack), nullptr);
}
