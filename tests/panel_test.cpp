/*
 * Exercises the manual control panel by clicking its buttons against a simulated programmer. The
 * SDA and SCL buttons add one digit to a command history and one to a read-back history, oldest
 * digit first; the connection and sequence buttons write lines to Memo1, newest first. They share
 * one ManualMaster that outlives a disconnect, so its frequency and a pending START carry over
 * from one click to the next. A scripted counter replaces real waiting, and its query count serves
 * as the measure of time.
 */
#include "support/main_window.h"
#include "support/scripted_counter.h"
#include "support/trace_text.h"

#include <QLineEdit>
#include <QPushButton>

using testing_support::Describe;
using testing_support::Lines;
using testing_support::MainWindow;
using testing_support::ScriptedCounter;
using testing_support::SimBench;
using testing_support::SimMaster;

namespace {

class Panel : public MainWindow {
protected:
    void Connect() {
        Form->PortCombo->setEditText(QString::fromStdString(Bench.PortName));
        Form->Button3->click();
    }
    // Clicks a row of buttons by caption; a caption no button has fails the test.
    void Click(std::initializer_list<const char*> captions) {
        for (const char* caption : captions) {
            QPushButton* button = nullptr;
            // Captions are compared as Latin-1, so pass ASCII ones: an accented letter takes two
            // bytes in UTF-8 and would match no button.
            for (QPushButton* b : Form->findChildren<QPushButton*>())
                if (b->text() == QLatin1String(caption))
                    button = b;
            if (!button) {
                // The failure is recorded and the remaining captions are skipped, but the calling
                // test goes on.
                ADD_FAILURE() << "no button \"" << caption << "\"";
                return;
            }
            button->click();
        }
    }
    // Keeps every BusyWait to one counter read, so 1 Hz sequences take no real time.
    ScriptedCounter Counter;
};

} // namespace

TEST_F(Panel, LineButtonsOnAClosedPortRecordTheCommandAndReadBackOne) {
    Click({"SDA0", "SDA1"});
    // With no port open a click still records its command, while the lines read back as 1: SDA0
    // gives 0 in Edit1 but 1 in Edit3.
    EXPECT_EQ(Form->Edit1->text(), "01");
    EXPECT_EQ(Form->Edit3->text(), "11");
    Click({"SCL0"});
    EXPECT_EQ(Form->Edit2->text(), "0");
    EXPECT_EQ(Form->Edit4->text(), "1");
    EXPECT_TRUE(Lines(Form->Memo1).isEmpty());
}

TEST_F(Panel, HistoriesGrowPastQtsDefaultLengthLimitAndStayInStep) {
    // A line edit stops at 32,767 characters unless told otherwise; the histories have no end.
    const QString longHistory(32'767, QLatin1Char('1'));
    for (QLineEdit* edit : {Form->Edit1, Form->Edit2, Form->Edit3, Form->Edit4})
        edit->setText(longHistory);
    // Two SDA clicks and one SCL click take the histories to 32,769 and 32,768 characters, command
    // and read-back staying equally long.
    Click({"SDA0", "SCL0", "SDA1"});
    EXPECT_EQ(Form->Edit1->text(), longHistory + "01");
    EXPECT_EQ(Form->Edit3->text(), longHistory + "11");
    EXPECT_EQ(Form->Edit2->text(), longHistory + "0");
    EXPECT_EQ(Form->Edit4->text(), longHistory + "1");
}

TEST_F(Panel, LineButtonsOnAnOpenPortReadTheBus) {
    struct Case {
        const char* name;
        std::function<void(sim::Faults&)> fault;
        const char* clicks[2];
        const char* commanded;
        const char* readBack;
    };
    const Case cases[] = {
        {"free bus", [](sim::Faults&) {}, {"SDA0", "SDA1"}, "01", "01"},
        {"a slave holds SDA",
         [](sim::Faults& f) { f.SlaveHoldsSda = true; },
         {"SDA1", "SDA0"},
         "10",
         "00"},
        {"free bus", [](sim::Faults&) {}, {"SCL0", "SCL1"}, "01", "01"},
        {"SCL shorted", [](sim::Faults& f) { f.SclStuckLow = true; }, {"SCL1", "SCL1"}, "11", "00"},
    };
    for (const auto& c : cases) {
        SimBench bench;
        c.fault(bench.Programmer->Fault);
        Form->PortCombo->setEditText(QString::fromStdString(bench.PortName));
        Form->Button3->click();
        Form->Edit1->clear();
        Form->Edit2->clear();
        Form->Edit3->clear();
        Form->Edit4->clear();
        Click({c.clicks[0], c.clicks[1]});
        // The second letter tells the rows apart: D in SDA0, C in SCL0. It selects Edit1 and
        // Edit3, or Edit2 and Edit4.
        const bool sda = c.clicks[0][1] == 'D';
        EXPECT_EQ((sda ? Form->Edit1 : Form->Edit2)->text(), c.commanded) << c.name;
        EXPECT_EQ((sda ? Form->Edit3 : Form->Edit4)->text(), c.readBack) << c.name;
        // The master must let go of this bench's port before the bench goes out of scope.
        Form->Button4->click();
    }
}

TEST_F(Panel, TypedHistoryStaysAndTheNextClickAppends) {
    Form->Edit2->setText("x");
    Click({"SCL1"});
    EXPECT_EQ(Form->Edit2->text(), "x1");
    EXPECT_EQ(Form->Edit4->text(), "1");
}

TEST_F(Panel, LogOfAConnectStartStopDisconnect) {
    Connect();
    Click({"START sek.", "STOP sek.", "Odpojit PORT"});
    EXPECT_EQ(Lines(Form->Memo1), (QStringList{"Zaviram port", "Stop sekvence OK",
                                               "Start sekvence OK", "Oteviram port"}));
    EXPECT_FALSE(Bench.Programmer->Held());
    EXPECT_EQ(Bench.Programmer->StopBlocked, 0);
}

TEST_F(Panel, DisconnectAfterStartRunsTheStopBeforeTheLinesGoLow) {
    Connect();
    Click({"START sek."});
    Bench.Programmer->Tracing = true;
    Click({"Odpojit PORT"});
    // The lines move for the STOP first and both end high before the purge; only then do they fall
    // and the port closes. Describe puts a space after each event, hence the one at the end.
    EXPECT_EQ(Describe(Bench.Programmer->Trace),
              "RTS+ DTR+ RTS- DTR- DTR+ RTS+ purge RTS- DTR- close ");
    // The STOP sent by the disconnect is not logged: there is no "Stop sekvence OK" line.
    EXPECT_EQ(Lines(Form->Memo1),
              (QStringList{"Zaviram port", "Start sekvence OK", "Oteviram port"}));
    // A second disconnect only logs.
    Bench.Programmer->Trace.clear();
    Click({"Odpojit PORT"});
    EXPECT_TRUE(Bench.Programmer->Trace.empty());
    EXPECT_EQ(Lines(Form->Memo1),
              (QStringList{"Zaviram port", "Zaviram port", "Start sekvence OK", "Oteviram port"}));
}

TEST_F(Panel, StartPendingFromAClosedPortIsStoppedOnTheBusAtDisconnect) {
    // No port is open yet, so nothing reaches a bus, but the START is remembered. The later
    // disconnect therefore runs the same sequence as after a START on an open port.
    Click({"START sek."});
    Connect();
    Bench.Programmer->Tracing = true;
    Click({"Odpojit PORT"});
    EXPECT_EQ(Describe(Bench.Programmer->Trace),
              "RTS+ DTR+ RTS- DTR- DTR+ RTS+ purge RTS- DTR- close ");
}

TEST_F(Panel, FrequencyIs2000UntilTheFirstConnectAnd1FromThenOn) {
    const long long before = Counter.FrequencyQueries;
    Click({"START sek."});
    // Queries of the counter's frequency stand for the time waited: 2,500 at 2000 Hz against
    // 5,000,005 at 1 Hz, about 2000 times as many. The count keeps growing, so differences are
    // compared.
    EXPECT_EQ(Counter.FrequencyQueries - before, 2'500);

    Form->PortCombo->setEditText("/nonexistent/serial/port"); // the open fails...
    Form->Button3->click();
    EXPECT_EQ(ManualMaster->Frequency, 1); // ...but the frequency is set all the same
    const long long after = Counter.FrequencyQueries;
    Click({"START sek."});
    EXPECT_EQ(Counter.FrequencyQueries - after, 5'000'005);
}

TEST_F(Panel, FailedOpenLogsOnlyItsLineAndTheLinesReadHigh) {
    struct Case {
        const char* name;
        bool heldByUpload;
    };
    for (const Case c : {Case{"held by an upload's master", true}, Case{"no such port", false}}) {
        SimBench bench;
        // Declared after bench and therefore destroyed before it.
        SimMaster upload(bench);
        if (c.heldByUpload)
            upload.Open();
        Form->Memo1->clear();
        Form->Edit3->clear();
        Form->PortCombo->setEditText(
            QString::fromStdString(c.heldByUpload ? bench.PortName : "/nonexistent/port"));
        Form->Button3->click();
        EXPECT_EQ(Lines(Form->Memo1), QStringList{"Oteviram port"}) << c.name;
        EXPECT_FALSE(ManualMaster->Connected) << c.name;
        Click({"SDA0", "SCL0"});
        EXPECT_EQ(Form->Edit3->text(), "1") << c.name;
        // Edit4 is not cleared between the cases, so only its newest digit is compared.
        EXPECT_EQ(Form->Edit4->text().right(1), "1") << c.name;
        if (c.heldByUpload) {
            EXPECT_TRUE(upload.Connected);
            // SDA0 was clicked just before; a high SDA shows that the command did not reach the
            // port the upload holds.
            EXPECT_TRUE(bench.Programmer->Sda()); // the upload's bus is undisturbed
        }
    }
}

TEST_F(Panel, UploadOnThePanelsPortCannotConnect) {
    Connect();
    Form->SoubEdit->setText(WriteFile("data.bin", {1, 2, 3}));
    Form->Button1->click();
    EXPECT_EQ(Lines(Form->LogMemo).front(), QString::fromUtf8("Nepodařilo se připojit k portu !"));
    EXPECT_TRUE(ManualMaster->Connected);
    EXPECT_TRUE(Bench.Programmer->Held());
}

TEST_F(Panel, ClosingTheWindowWithAStartPendingStopsThenReleasesThePort) {
    Form->show();
    Connect();
    Click({"START sek."});
    Bench.Programmer->Tracing = true;
    const long long before = Counter.FrequencyQueries;
    Form->close();
    EXPECT_EQ(ManualMaster, nullptr);
    EXPECT_EQ(Describe(Bench.Programmer->Trace),
              "RTS+ DTR+ RTS- DTR- DTR+ RTS+ purge RTS- DTR- close ");
    // The same count as for one START at 1 Hz in the frequency test.
    EXPECT_EQ(Counter.FrequencyQueries - before, 5'000'005); // the STOP at 1 Hz
    EXPECT_FALSE(Bench.Programmer->Held());
}
