#pragma once

// The two legal documents (privacy policy, lawful use) shown from Markdown assets in the user's
// language, and the small Markdown subset they are written in: "# " and "## " headings, "---"
// dividers, blank-line gaps and paragraphs with "**" bold runs. Everything else, HTML included,
// stays literal text, so a document can never inject markup into the page.

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace mirvo {

// The lawful-use clause, shown on the VPN notice and on the guest purchase page.
QString lawfulUseText(bool russian);

class LegalTexts41 : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    static LegalTexts41 *create(QQmlEngine *, QJSEngine *) { return new LegalTexts41; }
    Q_INVOKABLE static QString lawfulUse(bool russian) { return lawfulUseText(russian); }
};

struct LegalTextRun {
    QString text;
    bool bold = false; // weight 600
    bool operator==(const LegalTextRun &) const = default;
};

struct LegalBlock {
    enum class Kind { divider, heading1, heading2, gap, paragraph };
    Kind kind = Kind::paragraph;
    QString text; // headings
    QList<LegalTextRun> runs; // paragraphs
    int spaceAbove = 0;
    int spaceBelow = 0;
    int height = 0; // dividers and gaps
    bool operator==(const LegalBlock &) const = default;
};

// One block per line of `text` (lines split at "\n", trailing white space removed).
QList<LegalBlock> renderSimpleMarkdown(const QString &text);
// A paragraph line cut into plain and bold runs at each pair of "**".
QList<LegalTextRun> legalTextRuns(const QString &line);
// "assets/legal/lawful_use_ru.md" and the like: Russian only for the code "ru", else English.
QString legalDocumentPath(bool lawfulUse, const QString &languageCode);

// The legal page's document: loaded for the language in force, again only when it changes.
class PrivacyPolicyPageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool lawfulUse READ lawfulUse WRITE setLawfulUse NOTIFY changed)
    Q_PROPERTY(QString languageCode READ languageCode WRITE setLanguageCode NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
    // "Could not load the document." and the reason on the next line; empty when it loaded.
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    // [{kind: "divider"|"h1"|"h2"|"gap"|"p", text, html, above, below, height}]; a paragraph's
    // html escapes every character of the document and marks only its bold runs.
    Q_PROPERTY(QVariantList blocks READ blocks NOTIFY changed)

public:
    using QObject::QObject;

    bool lawfulUse() const { return m_lawfulUse; }
    void setLawfulUse(bool lawfulUse);
    QString languageCode() const { return m_languageCode; }
    void setLanguageCode(const QString &code);
    QString title() const;
    bool loaded() const { return m_loaded; }
    QString errorText() const { return m_errorText; }
    QVariantList blocks() const { return m_blocks; }
    // The language of the document last loaded ("" before the first load).
    const QString &loadedLanguage() const { return m_loadedLanguage; }
    int loadCount() const { return m_loadCount; }

signals:
    void changed();

private:
    void load();

    bool m_lawfulUse = false;
    QString m_languageCode;
    QString m_loadedLanguage;
    bool m_started = false;
    bool m_loaded = false;
    int m_loadCount = 0;
    QString m_errorText;
    QVariantList m_blocks;
};

} // namespace mirvo
