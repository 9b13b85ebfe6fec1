// The main window: the list of databases, the chosen account set and its
// period, the number of periods to reverse, and the run. Which member is
// which control of the design: the table at the top of mainwindow.cpp.
#pragma once

#include <QElapsedTimer>
#include <memory>
#include <optional>

#include "accountset/connect.h"
#include "accountset/journal.h"
#include "accountset/period.h"
#include "accountset/run.h"
#include "platform/adodb/dbconnection.h"
#include "platform/form.h"
#include "platform/systemmenu.h"

class JournalWindow;

class MainWindow : public platform::Form {
 public:
  MainWindow();

  // The controls, for those who look at the window or drive it as the
  // operator would (the tests, the benches); the window itself uses the
  // members below.
  platform::ListView *databaseList() const { return databaseList_; }
  platform::Label *listHeading() const { return listHeading_; }
  platform::PictureBox *lowerPanel() const { return lowerPanel_; }
  platform::CommandButton *switchServerButton() const { return switchServerButton_; }
  platform::CommandButton *exitButton() const { return exitButton_; }
  platform::CommandButton *runButton() const { return runButton_; }
  platform::TextBox *periodCountEdit() const { return periodCountEdit_; }
  platform::Label *periodAfterLabel() const { return periodAfterLabel_; }
  platform::Label *periodCountLabel() const { return periodCountLabel_; }
  platform::Label *periodBeforeLabel() const { return periodBeforeLabel_; }
  platform::Label *chosenDatabaseLabel() const { return chosenDatabaseLabel_; }
  platform::ProgressBar *progressBar() const { return progressBar_; }

  // The connection string up to and including ";database=", as last composed
  // by loading the window or choosing an account set.
  const QString &connectionString() const { return connString_; }
  // The window's database connection: the one the last load, choice or run
  // opened; nothing before the first.
  adodb::Connection *connection() const { return connection_.get(); }
  // The account-set database last double-clicked in this window, by its
  // exact name; "master" before the first.
  const QString &chosenDatabase() const { return chosenDatabase_; }

  // How long one statement may run before it is cancelled and fails: a pass
  // deletes one period's balance rows, well under a minute even for millions
  // of rows on a busy server, so three minutes means the server has stopped
  // answering. (FreeTDS then waits as long again for the cancel to be
  // answered before it gives up on the connection.) A test may shorten it.
  void setCommandTimeoutSeconds(int seconds) { commandTimeoutSeconds_ = seconds; }
  // What new windows start with; a test may shorten it.
  static inline int defaultCommandTimeoutSeconds = 180;

  // Event handlers: each calls one operation below.
  void onRunClicked();
  void onExitClicked();
  void onSwitchServerClicked();
  void onDatabaseDoubleClicked();
  void onPeriodCountChanged();

  // Connects to master and fills the list of databases (discovery.cpp).
  void loadAccountSets();
  // Makes the database of a row the chosen one and shows its period
  // (selection.cpp).
  void chooseAccountSet(const platform::ListItem &row);
  // Runs `count` passes on the chosen account set and shows where it then
  // stands (run.cpp).
  void runPasses(qint32 count);

  // Opens the journal window for the connected server, with this window's
  // last run on the account set it shows selected, else the newest run on
  // that account set, else none (journals.cpp); with `undo`, asks straight
  // away whether to put that run back.
  void openJournals(bool undo = false);

  // Whether an account set was chosen by a double-click in this window.
  bool accountChosenHere() const { return accountChosenHere_; }

 protected:
  void Form_Load() override;
  void Form_Resize() override;
  bool hasResizeHandler() const override { return true; }
  bool Form_QueryUnload() override;
  // The system menu's commands (journals.cpp).
  bool nativeEvent(const QByteArray &eventType, void *message, qintptr *result) override;

 private:
  void buildControls();
  void connectHandlers();
  // The server and password of the login, as a connection takes them, with
  // this window's time limit.
  accountset::Credentials credentials() const;
  // A new connection to `database`, stored in connection_.
  void connectTo(const QString &database);
  // The passes and the final display; returns the message to show, empty
  // after a run that went through.
  QString passesAndFinalDisplay(qint32 count);
  // Why a prepared run is refused, in the window's words; empty when it may run.
  QString refusal(const accountset::PreparedRun &prepared) const;
  // Runs the prepared passes, with `journal` when there is one, the bar
  // moving on after each; returns what became of them.
  accountset::RunReport runPrepared(const accountset::PreparedRun &prepared, accountset::Journal *journal,
                                    qint64 setId);
  // A new journal for this run, with the account set recorded in it; nothing
  // when journals are off, or when it cannot be made (then `why` says why).
  std::unique_ptr<accountset::Journal> openJournal(const accountset::PreparedRun &prepared, qint64 &setId,
                                                   QString &why);
  // Reads the module's period on connection_ and shows it as the period
  // after a run; throws platform::Error when it cannot be read.
  void showPeriodAfter();
  // After a run that ended short: the period as the server holds it, read
  // on a new connection that waits briefly; when it cannot be read, the
  // label says so and no period counts as shown.
  void showPeriodFromServer();
  // After a restore from the journal window: the chosen account set's
  // period as the server now holds it.
  void onRestored(const QString &database);
  // The undo key, the list's context menu and, on Windows, the window's
  // system menu (journals.cpp).
  void connectJournalCommands();
  // The period a caption pair shows, when both are plain whole numbers.
  static std::optional<accountset::YearPeriod> shownPeriod(const QString &year, const QString &period);

  // The controls; which object name each one has: the table at the top of
  // mainwindow.cpp.
  platform::ListView *databaseList_ = nullptr;
  platform::Label *listHeading_ = nullptr;
  platform::PictureBox *lowerPanel_ = nullptr;
  platform::CommandButton *switchServerButton_ = nullptr, *exitButton_ = nullptr, *runButton_ = nullptr;
  platform::TextBox *periodCountEdit_ = nullptr;
  platform::Label *periodAfterLabel_ = nullptr, *periodCountLabel_ = nullptr, *periodBeforeLabel_ = nullptr,
                  *chosenDatabaseLabel_ = nullptr;
  platform::ProgressBar *progressBar_ = nullptr;

  QString connString_;
  // A new connection replaces the old one.
  std::shared_ptr<adodb::Connection> connection_;
  int commandTimeoutSeconds_ = defaultCommandTimeoutSeconds;
  bool accountChosenHere_ = false;
  // The period the window last showed for the chosen account set: a run
  // acts only when the module still stands there.
  std::optional<accountset::YearPeriod> shownPeriod_;
  // The account set chosen in this window, by its exact database name, and
  // its name in the catalogue (for its journal).
  QString chosenDatabase_ = QStringLiteral("master"), chosenAccountName_;
  QElapsedTimer lastRunEnd_;
  // The journal of this window's last run; empty when it made none.
  QString lastJournal_;
  JournalWindow *journalWindow_ = nullptr;  // made when first opened
  platform::SystemMenu systemMenu_{this};
};
