/*
 * Turns a snapshot of the shell into the words, tone and offered action of the home screen.
 * `Home41Copy::of` first fills the copy from the connection state, with `onBubble` choosing the
 * bubble while connected, and then overwrites parts of it when another account's capture is in
 * force. The two name functions turn the tone and action enumerations into the strings that QML
 * compares. Nothing here keeps state, so the same model and language give the same copy.
 */
#include "features/v41/shell/shell41_model.h"

namespace mirvo {

// The returned strings are a contract with QML: renaming one here breaks the screens that compare
// it, with no compile error.
QString home41ToneName(Home41Tone tone)
{
    switch (tone) {
    case Home41Tone::on:
        return QStringLiteral("on");
    case Home41Tone::warn:
        return QStringLiteral("warn");
    case Home41Tone::bad:
        return QStringLiteral("bad");
    // Leaves the switch for the shared return below, which also answers for a value outside the
    // enumeration. With no `default`, a compiler can warn when a new tone is not handled.
    case Home41Tone::ink:
        break;
    }
    return QStringLiteral("ink");
}

// Built like `home41ToneName`: `none` is both a real value and the answer for anything unlisted,
// so an action added without a case here would reach QML as "none".
QString home41ActName(Home41Act act)
{
    switch (act) {
    case Home41Act::cancel:
        return QStringLiteral("cancel");
    case Home41Act::retry:
        return QStringLiteral("retry");
    case Home41Act::pickAnother:
        return QStringLiteral("pickAnother");
    case Home41Act::pickServer:
        return QStringLiteral("pickServer");
    case Home41Act::renew:
        return QStringLiteral("renew");
    case Home41Act::login:
        return QStringLiteral("login");
    case Home41Act::reconnectOrTurnOff:
        return QStringLiteral("reconnectOrTurnOff");
    case Home41Act::pickOther:
        return QStringLiteral("pickOther");
    case Home41Act::dismiss:
        return QStringLiteral("dismiss");
    case Home41Act::useManual:
        return QStringLiteral("useManual");
    case Home41Act::none:
        break;
    }
    return QStringLiteral("none");
}

namespace {

// The bubble of the state `on`: a switch in progress, then the note of the last switch, then
// the exit country.
QString onBubble(bool ru, const Shell41Model &m, const QString &country)
{
    // A running switch hides the note of the previous one, which would name a country that is
    // being left.
    if (m.switching)
        return m.switchSearching ? (ru ? QStringLiteral("Подбираю сервер…") : QStringLiteral("Finding a server…"))
                                 : (ru ? QStringLiteral("Меняю сервер…") : QStringLiteral("Changing server…"));
    // An absent note and an empty one are treated alike; both fall through to the exit country.
    const QString noteCountry = m.switchNoteCountry.value_or(QString());
    if (!noteCountry.isEmpty())
        return (ru ? QStringLiteral("Теперь ") : QStringLiteral("Now ")) + noteCountry;
    // With "Germany" the English bubble is "Online.", a line break, then "Germany, all clear";
    // without a country the shorter text below is used.
    if (!country.isEmpty())
        return ru ? QStringLiteral("На связи.\n") + country + QStringLiteral(", всё чисто")
                  : QStringLiteral("Online.\n") + country + QStringLiteral(", all clear");
    return ru ? QStringLiteral("На связи.\nВсё чисто") : QStringLiteral("Online.\nAll clear");
}

} // namespace

// Reads the model but not its `copy` field, so the result can be stored into that same model.
Home41Copy Home41Copy::of(bool ru, const Shell41Model &m)
{
    // Takes English first and Russian second, the reverse of the `ru ? … : …` expressions used
    // where a country is spliced in.
    const auto t = [ru](const char16_t *english, const char16_t *russian) {
        return ru ? QString::fromUtf16(russian) : QString::fromUtf16(english);
    };
    // Absent becomes empty here, so the code below needs just one test, `isEmpty`.
    const QString country = m.exitCountry.value_or(QString());
    // Starts with empty texts, tone `ink` and action `none`; a branch that leaves a field unset
    // relies on these defaults.
    Home41Copy copy;
    switch (m.state) {
    case Home41State::off:
        copy.label = t(u"VPN off", u"VPN выключен");
        copy.main = t(u"Not connected", u"Не подключено");
        copy.tone = Home41Tone::ink;
        // The auto message replaces the hint to tap the button, but the headline and bubble keep
        // their usual texts.
        copy.sub = m.autoMessage ? *m.autoMessage
                                 : t(u"Tap the button to connect", u"Нажмите кнопку, чтобы подключиться");
        copy.bubble = t(u"Tap, and\nI'm on it", u"Нажми —\nи я на связи");
        copy.buttonLabel = t(u"VPN is off. Connect", u"VPN выключен. Подключиться");
        // The order sets the priority. An expired subscription in manual mode gives `renew`, not
        // `pickServer`, since choosing a server would not renew it. `useManual` is reached only
        // outside manual mode, where offering that mode still makes sense.
        if (m.subSummary.status == Sub41Status::expired)
            copy.act = Home41Act::renew;
        else if (m.serverMode == ServerMode41::manual)
            copy.act = Home41Act::pickServer;
        else if (m.autoUnavailable)
            copy.act = Home41Act::useManual;
        else
            copy.act = Home41Act::none;
        break;
    case Home41State::connecting:
        copy.label = t(u"Connecting", u"Подключение");
        // A busy text takes over the headline, and `sub` below is then left empty so that
        // "Checking the connection" does not contradict it.
        copy.main = m.busyText ? *m.busyText : t(u"Connecting…", u"Подключаюсь…");
        copy.tone = Home41Tone::warn;
        copy.sub = m.busyText ? QString() : t(u"Checking the connection", u"Проверяю соединение");
        copy.bubble = t(u"Connecting,\njust a sec…", u"Подключаюсь,\nсекунду…");
        // This label and `act` below must agree: the Cancel button is mentioned only when `act` is
        // `cancel`. While a subscription is being checked there is nothing to cancel, so the label
        // asks to wait.
        copy.buttonLabel = m.checkingSub
            ? t(u"Checking the subscription. Please wait", u"Проверяю подписку. Подождите")
            : t(u"Connecting. The Cancel button is below", u"Идёт подключение. Кнопка «Отмена» ниже");
        copy.act = m.checkingSub ? Home41Act::none : Home41Act::cancel;
        break;
    case Home41State::on:
        // LTE changes only this label; the headline and the button's label do not mention it.
        copy.label = m.lteOn ? t(u"VPN LTE on", u"VPN LTE включен") : t(u"VPN on", u"VPN включён");
        copy.main = t(u"Connected", u"Подключено");
        copy.tone = Home41Tone::on;
        // The auto message wins over the switch note. With no auto message during a switch,
        // neither branch runs and `sub` stays empty, so the last switch's note does not show
        // beside "Changing server…".
        if (m.autoMessage)
            copy.sub = *m.autoMessage;
        else if (!m.switching)
            copy.sub = m.switchNoteLine.value_or(QString());
        copy.bubble = onBubble(ru, m, country);
        // Same priority as the bubble, except that the note of the last switch has no part in it.
        // With "Germany" the label reads "VPN is on, Germany. Disconnect".
        if (m.switching)
            copy.buttonLabel = t(u"Changing server…", u"Меняю сервер…");
        else if (!country.isEmpty())
            copy.buttonLabel = ru ? QStringLiteral("VPN включён, ") + country + QStringLiteral(". Отключить")
                                  : QStringLiteral("VPN is on, ") + country + QStringLiteral(". Disconnect");
        else
            copy.buttonLabel = t(u"VPN is on. Disconnect", u"VPN включён. Отключить");
        copy.act = Home41Act::pickAnother;
        break;
    case Home41State::disconnecting:
        copy.label = t(u"Disconnecting", u"Отключение");
        copy.main = t(u"Disconnecting…", u"Отключение…");
        copy.tone = Home41Tone::warn;
        copy.sub = t(u"Closing the connection", u"Закрываю соединение");
        copy.bubble = t(u"Got it,\ntaking the headset off", u"Понял,\nснимаю гарнитуру");
        copy.buttonLabel = t(u"Disconnecting. Please wait", u"Отключение. Подождите");
        copy.act = Home41Act::none;
        break;
    // The braces are required: `error` is initialised inside this case, and C++ does not allow a
    // jump to the later labels past that initialisation.
    case Home41State::error: {
        copy.label = t(u"Error", u"Ошибка");
        copy.main = t(u"Could not connect", u"Не удалось подключиться");
        copy.tone = Home41Tone::bad;
        // Trimmed before the test, so an error of spaces alone also gets the network hint instead
        // of a blank line.
        const QString error = m.errorText.value_or(QString()).trimmed();
        copy.sub = error.isEmpty() ? t(u"Check your Wi-Fi or mobile network", u"Проверьте Wi-Fi или мобильную сеть") : error;
        // Tested before `errorAsksOtherServer`: if both flags are set, the error is to be
        // dismissed and no server list is offered.
        if (m.errorAsksAdministrator) {
            // Only the administrator can change the answer: the error is acknowledged, not retried.
            copy.bubble = t(u"Not up to me.\nAsk the administrator", u"Тут я бессилен.\nСпросите администратора");
            copy.buttonLabel = t(u"Could not connect. Connect again after the administrator's answer",
                u"Не удалось подключиться. Подключитесь снова после ответа администратора");
            copy.act = Home41Act::dismiss;
        } else if (m.errorAsksOtherServer) {
            // Retrying the same server cannot help: the way out is the server list.
            copy.bubble = t(u"This one won't do.\nPick another?", u"Этот не подойдёт.\nВыберем другой?");
            copy.buttonLabel = t(u"Could not connect. Choose another server", u"Не удалось подключиться. Выбрать другой сервер");
            copy.act = Home41Act::pickOther;
        } else {
            copy.bubble = t(u"Didn't work.\nTry again?", u"Не вышло.\nПопробуем ещё раз?");
            copy.buttonLabel = t(u"Could not connect. Retry", u"Не удалось подключиться. Повторить");
            copy.act = Home41Act::retry;
        }
        break;
    }
    case Home41State::blocked:
        copy.label = t(u"VPN stopped", u"VPN остановлен");
        copy.main = t(u"Traffic blocked", u"Трафик заблокирован");
        copy.tone = Home41Tone::bad;
        // Fixed text: neither `errorText` nor `autoMessage` is shown in this state.
        copy.sub = t(u"The VPN core stopped. The kill switch blocks all traffic until you reconnect or turn the VPN off",
            u"Ядро VPN остановилось. Защита от утечек блокирует весь трафик, пока вы не переподключитесь или не выключите VPN");
        copy.bubble = t(u"The core stopped.\nNothing leaks", u"Ядро остановилось.\nНичего не утекает");
        copy.buttonLabel = t(u"Traffic blocked. Reconnect", u"Трафик заблокирован. Переподключиться");
        copy.act = Home41Act::reconnectOrTurnOff;
        break;
    case Home41State::nosub:
        copy.label = t(u"Subscription", u"Подписка");
        copy.main = t(u"No subscription added", u"Подписка не добавлена");
        copy.tone = Home41Tone::warn;
        copy.sub = t(u"Press connect to sign in or choose a plan",
            u"Нажмите кнопку подключения — поможем войти или выбрать тариф");
        copy.bubble = t(u"No subscription yet.\nChoose a plan?", u"Подписки пока нет.\nВыберем?");
        copy.buttonLabel = t(u"No subscription. Open Subscription", u"Подписки нет. Открыть раздел Подписка");
        // No extra action is offered, because the main button itself leads to the Subscription
        // section, as its label says.
        copy.act = Home41Act::none;
        break;
    case Home41State::login:
        copy.label = t(u"Sign in", u"Вход");
        copy.main = t(u"Sign in to your account", u"Войдите в аккаунт");
        copy.tone = Home41Tone::ink;
        copy.sub = t(u"Your subscription loads after sign-in", u"Подписка подтянется после входа");
        copy.bubble = t(u"Sign in and\nI'm on it", u"Войди — и я\nна связи");
        copy.buttonLabel = t(u"You are not signed in. Sign in", u"Вы не вошли. Войти в аккаунт");
        copy.act = Home41Act::login;
        break;
    }
    // Another account's capture: a fact that no press here caused and that no press here lifts,
    // told with or without a subscription (the button of `nosub` still leads to the sign-in).
    // A live one lets traffic through, but through that user's VPN; one left behind refuses it.
    if (m.othersCapture && (m.state == Home41State::error || m.state == Home41State::nosub)) {
        // From here the texts chosen by the switch are replaced, which is why this block has to
        // follow it. For `nosub`, `buttonLabel` and `act` survive.
        copy.label = t(u"VPN off", u"VPN выключен");
        // The headline and the tone go together: a live capture gives "Another user's VPN" with
        // `warn`, one left behind gives "Traffic blocked" with `bad`.
        copy.main = m.othersCaptureLive ? t(u"Another user's VPN", u"Чужой VPN включён")
                                        : t(u"Traffic blocked", u"Трафик заблокирован");
        copy.tone = m.othersCaptureLive ? Home41Tone::warn : Home41Tone::bad;
        // No network hint stands in for a missing error as it does in the `error` case, since
        // Wi-Fi is not the cause here; the line is then empty.
        copy.sub = m.errorText.value_or(QString()).trimmed();
        copy.bubble = t(u"Someone else's VPN.\nWe wait for it", u"Чужой VPN.\nЖдём, пока уйдёт");
        // Only `error` gets a new button label, one that says what holds the traffic and still
        // offers to connect.
        if (m.state == Home41State::error) {
            if (m.othersCaptureLive)
                copy.buttonLabel = t(u"All traffic goes through another user's VPN. Connect",
                    u"Весь трафик идёт через VPN другого пользователя. Подключиться");
            else
                copy.buttonLabel = t(u"Another user's VPN blocks all traffic. Connect",
                    u"VPN другого пользователя блокирует весь трафик. Подключиться");
            // Drops the `retry`, `pickOther` or `dismiss` set in the `error` case, as none of them
            // would lift another account's capture.
            copy.act = Home41Act::none;
        }
    }
    return copy;
}

} // namespace mirvo
