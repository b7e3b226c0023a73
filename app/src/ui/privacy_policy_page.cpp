/*
 * Turns the legal Markdown assets into a list of maps for QML and keeps the state that decides
 * when to read them. A load picks the path from document and language, makes one block of each
 * line, splits paragraphs into plain and bold runs and escapes those into rich text. Nothing is
 * read until the first setLanguageCode(); from then on a change of document or of file language
 * loads at once, before changed() is emitted.
 */
#include "ui/privacy_policy_page.h"

#include "core/app_assets.h"
#include "l10n/bilingual.h"

#include <QStringList>
#include <QVariantMap>

#include <optional>
#include <utility>

namespace mirvo {

namespace {

// Folding every other code into "en" also makes such codes compare equal, so a change from "de" to
// "fr" does not load again.
QString fileLanguage(const QString &code)
{
    return code == u"ru" ? QStringLiteral("ru") : QStringLiteral("en");
}

// Only the end is cut. The "\r" of a "\r\n" line end goes with it, while leading space stays and
// makes " # x" a paragraph, not a heading.
QString withoutTrailingSpace(const QString &line)
{
    qsizetype end = line.size();
    while (end > 0 && line.at(end - 1).isSpace())
        --end;
    return line.left(end);
}

QString kindName(LegalBlock::Kind kind)
{
    switch (kind) {
    case LegalBlock::Kind::divider:
        return QStringLiteral("divider");
    case LegalBlock::Kind::heading1:
        return QStringLiteral("h1");
    case LegalBlock::Kind::heading2:
        return QStringLiteral("h2");
    case LegalBlock::Kind::gap:
        return QStringLiteral("gap");
    case LegalBlock::Kind::paragraph:
        break;
    }
    return QStringLiteral("p");
}

// Rich text of the runs: every character escaped (line breaks cannot occur inside a line), bold
// runs in weight 600; white space kept as typed.
QString runsHtml(const QList<LegalTextRun> &runs)
{
    QString html = QStringLiteral("<span style=\"white-space:pre-wrap\">");
    for (const LegalTextRun &run : runs) {
        const QString text = run.text.toHtmlEscaped();
        if (run.bold)
            html += QStringLiteral("<span style=\"font-weight:600\">") + text + QStringLiteral("</span>");
        else
            html += text;
    }
    return html + QStringLiteral("</span>");
}

} // namespace

QString lawfulUseText(bool russian)
{
    // The Russian text keeps "Wi‑Fi" together with a non-breaking hyphen.
    return bilingual(russian,
        u"Users must use the Service for lawful purposes: to improve the security of their network connection, including "
        u"on public Wi-Fi networks, when accessing resources whose access has not been restricted in the Russian "
        u"Federation in accordance with law. Use of the Service does not remove legal prohibitions or restrictions.",
        u"Пользователь обязуется использовать Сервис в правомерных целях — для повышения защищённости сетевого "
        u"соединения, в том числе в общедоступных сетях Wi\u2011Fi, при доступе к ресурсам, доступ к которым на "
        u"территории Российской Федерации не ограничен в установленном законом порядке. Использование Сервиса не "
        u"отменяет законодательных запретов и ограничений.");
}

// Scans for markers from left to right. In "a **b** c" the first pair opens at 2 and closes at 5,
// giving "a " plain, "b" bold and, from 7 on, " c" plain. An empty line gives no runs, and "****"
// gives one empty bold run.
QList<LegalTextRun> legalTextRuns(const QString &line)
{
    static const QString marker = QStringLiteral("**");
    QList<LegalTextRun> runs;
    qsizetype at = 0;
    for (;;) {
        const qsizetype open = line.indexOf(marker, at);
        if (open < 0) {
            if (at < line.size())
                runs.append({line.mid(at), false});
            return runs;
        }
        if (open > at)
            runs.append({line.mid(at, open - at), false});
        const qsizetype close = line.indexOf(marker, open + 2);
        // A marker without a partner is no markup: the rest of the line stays plain, with its two
        // asterisks.
        if (close < 0) {
            runs.append({line.mid(open), false});
            return runs;
        }
        runs.append({line.mid(open + 2, close - open - 2), true});
        at = close + 2;
    }
}

QList<LegalBlock> renderSimpleMarkdown(const QString &text)
{
    QList<LegalBlock> blocks;
    const QStringList lines = text.split(u'\n');
    for (const QString &raw : lines) {
        const QString line = withoutTrailingSpace(raw);
        LegalBlock block;
        // Compared after trimming, so "---" followed by spaces still counts as a divider.
        if (line == u"---") {
            block.kind = LegalBlock::Kind::divider;
            block.height = 24;
        } else if (line.startsWith(u"# ")) {
            block.kind = LegalBlock::Kind::heading1;
            block.text = line.mid(2);
            // The first heading of a document sits flush with the top; a blank line before it
            // already counts as a block and brings the 20 back.
            block.spaceAbove = blocks.isEmpty() ? 0 : 20;
            block.spaceBelow = 10;
        } else if (line.startsWith(u"## ")) {
            block.kind = LegalBlock::Kind::heading2;
            block.text = line.mid(3);
            block.spaceAbove = 18;
            block.spaceBelow = 8;
        } else if (line.isEmpty()) {
            // Empty parts of the split are kept, so a text ending in "\n" closes with a gap, and
            // an empty text gives a single gap.
            block.kind = LegalBlock::Kind::gap;
            block.height = 10;
        } else {
            // Whatever matched no case above lands here, including deeper headings: "### x" is
            // shown with its hash signs.
            block.runs = legalTextRuns(line);
            block.spaceBelow = 4;
        }
        blocks.append(std::move(block));
    }
    return blocks;
}

QString legalDocumentPath(bool lawfulUse, const QString &languageCode)
{
    return QStringLiteral("assets/legal/") + (lawfulUse ? QStringLiteral("lawful_use") : QStringLiteral("privacy_policy"))
        + u'_' + fileLanguage(languageCode) + QStringLiteral(".md");
}

void PrivacyPolicyPageState::setLawfulUse(bool lawfulUse)
{
    if (lawfulUse == m_lawfulUse)
        return;
    m_lawfulUse = lawfulUse;
    // Before the first language is set there is nothing to reload; the choice is only stored, and
    // the first load picks it up. The title depends on it either way, so changed() is emitted in
    // both cases.
    if (m_started)
        load();
    emit changed();
}

void PrivacyPolicyPageState::setLanguageCode(const QString &code)
{
    // Compares file languages, not codes. The m_started test makes the first call load whatever
    // the code is, even an empty one.
    const bool sameDocument = m_started && fileLanguage(code) == m_loadedLanguage;
    m_languageCode = code;
    // Another language that shows the same file keeps the document as it is.
    if (!sameDocument)
        load();
    emit changed();
}

QString PrivacyPolicyPageState::title() const
{
    const bool russian = fileLanguage(m_languageCode) == u"ru";
    return m_lawfulUse ? bilingual(russian, u"Lawful use", u"Законное использование")
                       : bilingual(russian, u"Privacy policy", u"Политика конфиденциальности");
}

void PrivacyPolicyPageState::load()
{
    m_started = true;
    ++m_loadCount;
    m_loadedLanguage = fileLanguage(m_languageCode);
    const QString path = legalDocumentPath(m_lawfulUse, m_languageCode);
    const std::optional<QString> document = AppAssets::loadText(path);
    // Cleared before the outcome is known, so a failed load leaves no blocks of the previous
    // document beside the error text.
    m_blocks.clear();
    if (!document) {
        m_loaded = false;
        m_errorText = bilingual(m_loadedLanguage == u"ru", u"Could not load the document.", u"Не удалось загрузить документ.")
            + u'\n' + QStringLiteral("Unable to load asset: ") + path;
        return;
    }
    m_loaded = true;
    m_errorText.clear();
    for (const LegalBlock &block : renderSimpleMarkdown(*document)) {
        QVariantMap item {
            {QStringLiteral("kind"), kindName(block.kind)},
            {QStringLiteral("text"), block.text},
            {QStringLiteral("above"), block.spaceAbove},
            {QStringLiteral("below"), block.spaceBelow},
            {QStringLiteral("height"), block.height},
        };
        // Only paragraphs carry the "html" key; headings pass their unescaped characters in
        // "text", which must therefore be displayed as plain text.
        if (block.kind == LegalBlock::Kind::paragraph)
            item.insert(QStringLiteral("html"), runsHtml(block.runs));
        m_blocks.append(item);
    }
}

} // namespace mirvo
