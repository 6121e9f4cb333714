/*
 * Builds the form that creates a new project from three inputs: a name checked against a lowercase
 * pattern, a read-only parent folder, and one selectable card per project type. The parent folder
 * comes from the stored preference or from the folder picker. The type cards share an exclusive
 * button group, and their toggles keep m_selectedType current. Submitting runs validate, then
 * hands the folder, name and type to the hub, and on success closes the form through the cancel
 * callback. Each coroutine holds a QPointer to the form and checks it after every await, because
 * the form may be deleted while it waits.
 */
#include "widgets/forms/project_creation_form.h"

#include "base/style.h"
#include "providers/project_provider.h"
#include "services/folder_choice.h"
#include "services/preferences_service.h"
#include "utils/async_utils.h"
#include "utils/errors.h"
#include "widgets/ui_utils.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Gives the suffix used in each type's object names, so hugo yields typeCard_hugo and
// typeRadio_hugo; a value outside the switch gets an empty string.
QString typeKey(ProjectType type) {
    switch (type) {
    case ProjectType::defaultType:
        return QStringLiteral("defaultType");
    case ProjectType::eleventy:
        return QStringLiteral("eleventy");
    case ProjectType::hugo:
        return QStringLiteral("hugo");
    }
    return {};
}

// A template card: a click anywhere on it selects its radio button.
class TypeCard : public QFrame {
public:
    // Named before its style is first applied: the style sheet selects the card by its name.
    TypeCard(QRadioButton* radio, const QString& name, QWidget* parent)
        : QFrame(parent)
        , m_radio(radio) {
        setObjectName(name);
        Style::followTheme(this, [this] { applyStyle(); });
    }

    void setSelected(bool selected) {
        m_selected = selected;
        applyStyle();
    }

protected:
    // Selects only when the left button is released inside the card, so a press dragged off the
    // card selects nothing; focus goes to the radio so the keyboard continues from the chosen
    // option.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            m_radio->setChecked(true);
            m_radio->setFocus(Qt::MouseFocusReason);
        }
        QFrame::mouseReleaseEvent(event);
    }
    // Accepting the press makes this card the receiver of the matching release; an ignored press
    // would pass to the parent, and the release would go there instead.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }

private:
    // The selected style has a 2px border and 0 margin, the plain one a 1px border and 1px margin;
    // both total 2px, so the card keeps its size and the layout does not shift on selection.
    void applyStyle() {
        const QString style =
            m_selected
                ? QStringLiteral("QFrame#%1 { background: %2; border: 2px solid %3; border-radius: 8px; "
                                 "margin: 0px; }")
                      .arg(objectName(), Style::css(ColourRole::primaryContainer, 0.35),
                           Style::css(ColourRole::primary))
                : QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; border-radius: 8px; "
                                 "margin: 1px; }")
                      .arg(objectName(), Style::css(ColourRole::surfaceContainerLow),
                           Style::css(ColourRole::outlineVariant));
        setStyleSheet(style);
    }

    QRadioButton* m_radio;
    bool m_selected = false;
};

// Must match the whole name; built once and reused. For example, "My Project" fails on the capital
// letter and the space.
const QRegularExpression& namePattern() {
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9-_]+$"));
    return pattern;
}

} // namespace

ProjectCreationForm::ProjectCreationForm(ProjectProvider* hub, std::function<void()> onCancel,
                                         QWidget* parent)
    : FormFrame(Icons::Name::newFolder, QStringLiteral("Create New Project"), true, parent)
    , m_hub(hub)
    , m_onCancel(std::move(onCancel))
    , m_name(new QLineEdit(this))
    , m_nameError(new FieldError(this))
    , m_parentDirectory(new QLineEdit(this))
    , m_parentDirectoryError(new FieldError(this))
    , m_types(new QButtonGroup(this)) {
    setObjectName(QStringLiteral("projectCreationForm"));
    // The header's close button and Cancel both run m_onCancel.
    connect(header(), &FormHeader::closeClicked, this, [this]() { m_onCancel(); });

    m_name->setObjectName(QStringLiteral("projectNameField"));
    m_name->setPlaceholderText(QStringLiteral("my-project"));
    addLeadingIcon(m_name, Icons::Name::badge);
    m_nameError->setObjectName(QStringLiteral("projectNameError"));
    // Return in the name field submits exactly as the Create button does.
    connect(m_name, &QLineEdit::returnPressed, this,
            [this]() { AsyncUtils::startUnawaited(createProject(), QStringLiteral("Creating a project")); });

    m_parentDirectory->setObjectName(QStringLiteral("parentDirectoryField"));
    m_parentDirectory->setPlaceholderText(QStringLiteral("Choose where to create the project"));
    // The folder can only come from the picker or the stored preference, never from typing.
    m_parentDirectory->setReadOnly(true);
    addLeadingIcon(m_parentDirectory, Icons::Name::folder);
    m_parentDirectoryError->setObjectName(QStringLiteral("parentDirectoryError"));
    QToolButton* browse =
        iconButton(Icons::Name::folderOpen, QStringLiteral("Select parent directory"), this);
    browse->setObjectName(QStringLiteral("selectLocationButton"));
    connect(browse, &QToolButton::clicked, this, [this]() {
        AsyncUtils::startUnawaited(selectLocation(), QStringLiteral("Choosing a location"));
    });
    auto* parentRow = new QWidget(this);
    auto* parentLayout = new QHBoxLayout(parentRow);
    parentLayout->setContentsMargins(0, 0, 0, 0);
    parentLayout->setSpacing(4);
    parentLayout->addWidget(m_parentDirectory, 1);
    parentLayout->addWidget(browse);

    QVBoxLayout* content = contentLayout();
    content->addWidget(labeledField(QStringLiteral("Project Name"), m_name, m_name, m_nameError, this));
    content->addWidget(labeledField(QStringLiteral("Parent Directory"), m_parentDirectory, parentRow,
                                    m_parentDirectoryError, this));
    content->addSpacing(8);
    content->addWidget(headingLabel(QStringLiteral("Project Type"), this));
    m_types->setExclusive(true);
    // Button ids are the enum values cast to int, which is how the next line finds the default
    // card; checking it fires toggled and marks that card selected.
    for (const ProjectType type : allProjectTypes()) {
        content->addWidget(buildTypeCard(type));
    }
    m_types->button(static_cast<int>(ProjectType::defaultType))->setChecked(true);

    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    connect(cancel, &QPushButton::clicked, this, [this]() { m_onCancel(); });
    QPushButton* create = primaryButton(QStringLiteral("Create Project"), this);
    create->setObjectName(QStringLiteral("createButton"));
    Style::setIcon(create, Icons::Name::check, ColourRole::onPrimary);
    connect(create, &QPushButton::clicked, this,
            [this]() { AsyncUtils::startUnawaited(createProject(), QStringLiteral("Creating a project")); });
    content->addLayout(buttonRow({cancel, create}));
    content->addStretch();

    updateTabOrder();
    m_name->setFocus();
    // Started last; it fills the folder only if the user has not picked one by the time the stored
    // value arrives.
    AsyncUtils::startUnawaited(loadParentDirectory(),
                               QStringLiteral("Reading the remembered parent directory"));
}

QWidget* ProjectCreationForm::buildTypeCard(ProjectType type) {
    // The radio is made first because the card needs it to select on click, then reparented into
    // the card so the card's layout can hold it.
    auto* radio = new QRadioButton(this);
    radio->setObjectName(QStringLiteral("typeRadio_") + typeKey(type));
    radio->setAccessibleName(projectTypeTitle(type));
    auto* card = new TypeCard(radio, QStringLiteral("typeCard_") + typeKey(type), this);
    radio->setParent(card);
    m_types->addButton(radio, static_cast<int>(type));

    auto* title = new QLabel(projectTypeTitle(type), card);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    QLabel* description = mutedLabel(projectTypeDescription(type), card);
    QFont small = description->font();
    // The description is drawn at 90% of the label's default point size.
    small.setPointSizeF(small.pointSizeF() * 0.9);
    description->setFont(small);

    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    text->addWidget(title);
    text->addWidget(description);
    auto* layout = new QHBoxLayout(card);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(12);
    layout->addWidget(radio, 0, Qt::AlignVCenter);
    layout->addLayout(text, 1);

    // Sets the card's first look from the current type. Later, the newly checked radio sets the
    // type, and an unchecked one only changes its card's look.
    card->setSelected(type == m_selectedType);
    connect(radio, &QRadioButton::toggled, this, [this, card, type](bool checked) {
        card->setSelected(checked);
        if (checked) {
            m_selectedType = type;
        }
    });
    return card;
}

// Both fields are always checked so that both messages show at once; focus moves only for a name
// error because the folder field cannot be typed into.
bool ProjectCreationForm::validate() {
    std::optional<QString> nameError;
    const QString name = m_name->text();
    if (name.isEmpty()) {
        nameError = QStringLiteral("Please enter a project name");
    } else if (!namePattern().match(name).hasMatch()) {
        nameError = QStringLiteral("Use lowercase letters, numbers, hyphens, and underscores only");
    }
    std::optional<QString> parentError;
    if (m_parentDirectory->text().isEmpty()) {
        parentError = QStringLiteral("Please select a parent directory");
    }
    m_nameError->setError(nameError);
    m_parentDirectoryError->setError(parentError);
    if (nameError) {
        m_name->setFocus();
    }
    return !nameError && !parentError;
}

QCoro::Task<> ProjectCreationForm::loadParentDirectory() {
    QPointer<ProjectCreationForm> self(this);
    QString folder;
    try {
        auto reading = PreferencesService::instance().getParentDirectory();
        folder = co_await std::move(reading);
    } catch (...) {
        qCWarning(lcForms) << "Reading the remembered parent directory failed:" << currentErrorDisplayText();
        co_return;
    }
    // The check on m_parentDirectoryChosen keeps a slow stored value from overwriting a folder the
    // user already picked.
    if (self && !self->m_parentDirectoryChosen) {
        self->m_parentDirectory->setText(folder);
    }
}

QCoro::Task<> ProjectCreationForm::selectLocation() {
    QPointer<ProjectCreationForm> self(this);
    auto picking = FolderChoice::choose(QStringLiteral("Select parent directory"));
    const std::optional<QString> folder = co_await std::move(picking);
    // A cancelled picker returns no folder and leaves the field as it was.
    if (!folder || !self) {
        co_return;
    }
    try {
        auto storing = PreferencesService::instance().setParentDirectory(*folder);
        co_await std::move(storing);
    } catch (...) {
        // The folder is still used for this project; only remembering it failed.
        qCWarning(lcForms) << "Remembering the parent directory failed:" << currentErrorDisplayText();
    }
    // The form may be gone after the store await, so it is checked again before its fields are
    // touched.
    if (self) {
        self->m_parentDirectoryChosen = true;
        self->m_parentDirectory->setText(*folder);
    }
}

QCoro::Task<> ProjectCreationForm::createProject() {
    // m_hub is a QPointer, so a provider that has been destroyed ends the submit silently.
    if (!validate() || !m_hub) {
        co_return;
    }
    QPointer<ProjectCreationForm> self(this);
    // Inputs are copied before the await, so edits made during creation do not change what is
    // created.
    const QString parentDirectory = m_parentDirectory->text();
    const QString name = m_name->text();
    const ProjectType type = m_selectedType;
    try {
        auto creating = m_hub->createAndAddProject(parentDirectory, name, type);
        co_await std::move(creating);
    } catch (...) {
        const QString message = currentErrorDisplayText();
        // The error shows on the form if it still exists; otherwise it is only logged.
        if (self) {
            UiUtils::showErrorSnackbar(self, message);
        } else {
            qCWarning(lcForms) << "Project creation failed:" << message;
        }
        co_return;
    }
    if (self) {
        // Success closes the form through the same callback as Cancel.
        self->m_onCancel();
    }
}
