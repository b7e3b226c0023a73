import QtQuick
import Mirvo

// The Support tab while signed out: an invitation to sign in.
ScrollPage41 {
    id: page
    objectName: "shellSupportSignedOut"

    LargeTitle41 {
        objectName: "shellSupportTitle"
        text: page.t("Support", "Поддержка")
    }
    Caption41 {
        objectName: "shellSupportCaption"
        text: page.t("Sign in to contact support and view your tickets.",
                     "Войдите в аккаунт, чтобы написать в поддержку и увидеть свои обращения.")
    }
    Item { height: 16 }
    Btn41 {
        objectName: "shellSupportSignIn"
        kind: Kit41.Pri
        label: page.t("Sign in", "Войти")
        tapAction: page.act("onSignIn")
    }
}
