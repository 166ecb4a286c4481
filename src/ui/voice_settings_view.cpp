#include "ui/voice_settings_view.h"

#include "ui/icons.h"
#include "ui/theme.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace orva::ui {

VoiceSettingsView::VoiceSettingsView(QWidget *parent)
    : QWidget(parent)
    , _back(new QToolButton(this))
    , _fieldsHost(new QWidget(this))
    , _forgetKey(new QCheckBox(QStringLiteral("Forget the stored key"), this))
    , _cancel(new QPushButton(QStringLiteral("Cancel"), this))
    , _save(new QPushButton(QStringLiteral("Save"), this))
{
    _back->setIcon(glyphIcon(Glyph::back, Qt::white, 20));
    _back->setIconSize(QSize(20, 20));
    _back->setCursor(Qt::PointingHandCursor);
    _back->setToolTip(QStringLiteral("Back"));
    auto *title = new QLabel(QStringLiteral("Voice Transcription"), this);
    title->setStyleSheet(QStringLiteral("color: white; font-weight: bold; font-size: 13pt;"));
    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(_back);
    header->addWidget(title, 1);

    auto *about = new QLabel(QStringLiteral("Voice notes sent to a bot become prompts through an OpenAI-compatible "
                                            "speech-to-text server. Leave the address empty to turn this off."),
                             this);
    about->setWordWrap(true);
    about->setStyleSheet(QStringLiteral("color: %1; font-size: 8pt;").arg(theme::css(theme::smallText)));

    auto *fields = new QVBoxLayout(_fieldsHost);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(12);
    _url = _addField(QStringLiteral("Server Address"), QStringLiteral("http://127.0.0.1:8080"));
    _model = _addField(QStringLiteral("Model"), QStringLiteral("whisper-1"));
    _language = _addField(QStringLiteral("Language"), QStringLiteral("detected by the server, or e.g. en"));
    _key = _addField(QStringLiteral("API Key"), kNoKeyHint);
    _key->setEchoMode(QLineEdit::Password);
    _key->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText
                              | Qt::ImhNoAutoUppercase);
    _forgetKey->setStyleSheet(QStringLiteral("color: %1;").arg(theme::css(theme::smallText)));
    fields->addWidget(_forgetKey);
    fields->addStretch(1);

    _cancel->setProperty("role", QStringLiteral("text"));
    _cancel->setStyleSheet(QStringLiteral("color: %1;").arg(theme::css(theme::smallText)));
    _save->setProperty("role", QStringLiteral("primary"));
    _save->setDefault(true);
    for (QPushButton *b : {_cancel, _save})
        b->setCursor(Qt::PointingHandCursor);
    auto *footer = new QHBoxLayout;
    footer->addStretch(1);
    footer->addWidget(_cancel);
    footer->addWidget(_save);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    layout->addLayout(header);
    layout->addWidget(about);
    layout->addWidget(_fieldsHost, 1);
    layout->addLayout(footer);

    connect(_back, &QToolButton::clicked, this, &VoiceSettingsView::cancelRequested);
    connect(_cancel, &QPushButton::clicked, this, &VoiceSettingsView::cancelRequested);
    connect(_save, &QPushButton::clicked, this, &VoiceSettingsView::save);
    for (QLineEdit *field : {_url, _model, _language, _key})
        connect(field, &QLineEdit::returnPressed, this, &VoiceSettingsView::save);
    // A new key and forgetting the stored one exclude each other.
    connect(_forgetKey, &QCheckBox::toggled, this, [this](bool forget) {
        _key->setEnabled(!forget);
        if (forget)
            _key->clear();
    });
}

QLineEdit *VoiceSettingsView::_addField(const QString &label, const QString &hint)
{
    auto *caption = new QLabel(label, _fieldsHost);
    caption->setStyleSheet(QStringLiteral("color: %1; font-size: 8pt;").arg(theme::css(theme::smallText)));
    auto *field = new QLineEdit(_fieldsHost);
    field->setPlaceholderText(hint);
    auto *column = new QVBoxLayout;
    column->setSpacing(4);
    column->addWidget(caption);
    column->addWidget(field);
    static_cast<QVBoxLayout *>(_fieldsHost->layout())->addLayout(column);
    return field;
}

void VoiceSettingsView::load(const QString &baseUrl, const QString &model, const QString &language, bool keyStored)
{
    _url->setText(baseUrl);
    _model->setText(model);
    _language->setText(language);
    _key->clear();
    _key->setPlaceholderText(keyStored ? kStoredKeyHint : kNoKeyHint);
    _forgetKey->setChecked(false);
    _forgetKey->setVisible(keyStored);
    _keyStored = keyStored;
    _key->setEnabled(true);
}

VoiceFields VoiceSettingsView::fields() const
{
    return {_url->text().trimmed(), _model->text().trimmed(), _language->text().trimmed(), _key->text().trimmed(),
            _keyStored && _forgetKey->isChecked()};
}

void VoiceSettingsView::save()
{
    Q_EMIT saveRequested(fields());
}

}  // namespace orva::ui
