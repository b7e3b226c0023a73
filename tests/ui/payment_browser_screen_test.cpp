// The payment page as a user meets it: its QR page with the address as the code, the buttons
// and the notices, in the narrowest window, light and dark.

#include "features/v41/shop/payment_web_engine.h"
#include "features/v41/shop/subscription_payment_browser.h"
#include "ui/qr_code.h"

#include "support/fake_payment_web_engine.h"
#include "ui/screen41_fixture.h"
#include "support/run_task.h"

#include <QTest>

namespace mirvo {
namespace {

using test::FakePaymentWebEngine;
using test::Screen41Fixture;
using test::visibleTexts;

// Drives the payment page's QML against a fake web engine, once per theme, and checks the texts
// shown, the QR picture and the result the page reports. SetUp makes the fake current; a test then
// adjusts the fake's fields, fills in a checkout and calls showPage, which creates the page.
// Settings made after showPage would come too late for anything the page reads at creation.
// Results gather in the root's `results` list, where the tests read them back.
class PaymentBrowserScreenTest : public Screen41Fixture {
protected:
    void SetUp() override { PaymentWebEngine::setCurrent(engine); }
    void TearDown() override
    {
        // The page is destroyed here, before the engine is unset, so it never outlives the engine
        // it was opened with.
        Screen41Fixture::TearDown();
        PaymentWebEngine::setCurrent(nullptr);
    }

    void showPage(const SubscriptionCheckoutResponse &checkout)
    {
        show(R"(
            import QtQuick
            import Mirvo
            Item {
                id: screen
                property var checkout
                property var results: []
                Loader {
                    id: loader
                    anchors.fill: parent
                }
                function open() {
                    loader.setSource("qrc:/Mirvo/features/v41/shop/SubscriptionPaymentBrowser.qml", { checkout: screen.checkout });
                }
                Connections {
                    target: loader.item
                    function onFinished(result) { screen.results = screen.results.concat([result]); }
                }
            })",
            QSize(384, 620));
        // open() passes screen.checkout on as an initial property, so the value has to be set
        // before the call; later changes would not reach the page.
        root->setProperty("checkout", QVariant::fromValue(checkout));
        QMetaObject::invokeMethod(root, "open");
        QTest::qWait(50);
    }
    // GoogleTest builds a new fixture for each test, so a changed version or failure flag does not
    // carry over.
    std::shared_ptr<FakePaymentWebEngine> engine = std::make_shared<FakePaymentWebEngine>();
};

TEST_P(PaymentBrowserScreenTest, QrPageWithoutAnInAppBrowser)
{
    engine->version.reset();
    SubscriptionCheckoutResponse checkout;
    checkout.paymentId = QStringLiteral("p1");
    checkout.paymentUrl = QStringLiteral("https://pay.example.com/c/1");
    showPage(checkout);

    const QStringList shown = visibleTexts(root);
    for (const char *expected : {"Payment method", "Scan the QR code with your phone to open checkout.", "Open in browser",
             "Close and check status"})
        EXPECT_TRUE(shown.contains(QString::fromUtf8(expected))) << expected << "\n" << qPrintable(shown.join(u'\n'));
    EXPECT_FALSE(shown.contains(QStringLiteral("Open inside Mirvo")));

    const QImage image = grab(QStringLiteral("payment_qr"));
    QQuickItem *qr = find(QStringLiteral("paymentQr"));
    const QRectF box = qr->mapRectToScene(QRectF(0, 0, qr->width(), qr->height()));
    EXPECT_LE(box.width(), 216 + 24 + 1);
    // The crop is rounded outward and grown by 4 on each side, so the code's edge modules are not
    // cut off before decoding.
    const QImage code = image.copy(box.toAlignedRect().adjusted(-4, -4, 4, 4));
    EXPECT_EQ(decodeQrImage(code), QStringLiteral("https://pay.example.com/c/1"));

    QQuickItem *close = find(QStringLiteral("paymentCloseCheck"));
    const QPointF centre = close->mapToScene(QPointF(close->width() / 2, close->height() / 2));
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre.toPoint());
    // The repeated click checks that closing happens once. The point was computed beforehand, so
    // this click asks nothing of the button.
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre.toPoint());
    ASSERT_TRUE(test::waitUntil([&] { return !root->property("results").toList().isEmpty(); }));
    // The wait above ends at the first result; this pause lets a second one arrive and fail the
    // comparison.
    QTest::qWait(20);
    EXPECT_EQ(root->property("results").toList(), QVariantList {true}) << "closes once, with true";
}

TEST_P(PaymentBrowserScreenTest, EmbeddedPageThatCannotStart)
{
    engine->failure = true;
    PaymentWebEngine::resetShared();
    SubscriptionCheckoutResponse checkout;
    checkout.paymentId = QStringLiteral("p2");
    // There is a token but no payment address, which is why the browser button must be missing
    // below.
    checkout.confirmationToken = QStringLiteral("ct");
    checkout.appReturnUrl = QStringLiteral("https://panel.example.com/api/client/payment-return");
    showPage(checkout);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return visibleTexts(root).contains(
            QStringLiteral("Could not open the payment page. Close this window and check payment status."));
    }, mirvo::test::kPatienceMs));
    const QStringList shown = visibleTexts(root);
    EXPECT_FALSE(shown.contains(QStringLiteral("Open in browser"))) << "no payment address";
    EXPECT_TRUE(shown.contains(QStringLiteral("Close and check status")));
    grab(QStringLiteral("payment_embedded_failed"));
}

INSTANTIATE_TEST_SUITE_P(Light, PaymentBrowserScreenTest, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(Dark, PaymentBrowserScreenTest, ::testing::Values(true));

} // namespace
} // namespace mirvo
