#pragma once

#include <QString>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace orva::ui {

// The texts of the voice transcription section as typed (without the blanks around them).
struct VoiceFields
{
    QString baseUrl;
    QString model;
    QString language;
    QString newApiKey;  // empty: the stored key stays
    bool forgetKey = false;
};

// The voice transcription section: the speech-to-text server's address, model, language and
// API key. The stored key is never shown: its field stays empty with "stored" as its hint, and
// left empty keeps the key.
class VoiceSettingsView final : public QWidget
{
    Q_OBJECT

public:
    static inline const QString kStoredKeyHint = QStringLiteral("stored");
    static inline const QString kNoKeyHint = QStringLiteral("none (the server needs no key)");

    explicit VoiceSettingsView(QWidget *parent = nullptr);

    // Refills the fields from the stored setting; the key field only learns whether there is one.
    void load(const QString &baseUrl, const QString &model, const QString &language, bool keyStored);
    VoiceFields fields() const;
    void save();

    QLineEdit *urlField() const { return _url; }
    QLineEdit *modelField() const { return _model; }
    QLineEdit *languageField() const { return _language; }
    QLineEdit *keyField() const { return _key; }
    QCheckBox *forgetKeyBox() const { return _forgetKey; }
    QPushButton *saveButton() const { return _save; }
    QPushButton *cancelButton() const { return _cancel; }
    QToolButton *backButton() const { return _back; }

Q_SIGNALS:
    void saveRequested(const orva::ui::VoiceFields &fields);
    void cancelRequested();

private:
    QLineEdit *_addField(const QString &label, const QString &hint);

    QToolButton *_back;
    QWidget *_fieldsHost;
    QLineEdit *_url = nullptr;
    QLineEdit *_model = nullptr;
    QLineEdit *_language = nullptr;
    QLineEdit *_key = nullptr;
    QCheckBox *_forgetKey;
    QPushButton *_cancel;
    QPushButton *_save;
    bool _keyStored = false;
};

}  // namespace orva::ui
