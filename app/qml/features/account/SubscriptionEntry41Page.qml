import QtQuick
import Mirvo

// The sign-in wizard of the Subscription tab while nobody is signed in. Its other steps (e-mail
// code, Telegram, the tariff catalogue) arrive with the account's own piece; today it is the
// sign-in form of the account page.
Account41Page {
    objectName: "subscriptionEntry41Page"
}
