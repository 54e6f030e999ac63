// The composers: a sent mail is a file under the device that a standard
// mail reader (python's email package) reads back field for field, a
// hostile subject adds no header, a file that cannot be written reports
// Failed, and what the device can send is its fact.
#include <gtest/gtest.h>

#include <cstring>

#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/tests/PropertyListTestSupport.h"
#include "Platform/UIKit/HardwareKeyboard.h"
#include "Platform/UIKit/Input.h"
#include "Platform/UIKit/MailComposeViewController.h"
#include "Platform/UIKit/MessageComposeViewController.h"
#include "Platform/UIKit/testing/InterfaceTest.h"

namespace ui {
namespace {

// Keeps what the composer reports when it finishes, for the tests to look at afterwards.
class Outcome : public MailComposeViewControllerDelegate {
 public:
  void mailComposeControllerDidFinish(MailComposeViewController&, MailComposeResult r, const ns::Error* e) override {
    result = r;
    // Only whether an error came is kept, not the pointer, so nothing here depends on how long the
    // error lives.
    failed = e != nullptr;
  }
  // Empty until the composer finishes, which tells "still open" apart from every real result.
  std::optional<MailComposeResult> result;
  bool failed = false;
};

// What python's email package reads from the file, one field a line.
std::string readBack(const std::string& path) {
  // The default policy makes python decode headers and bodies. Values that could hold line breaks
  // are printed with repr, so a break inside the subject stays visible as \r\n and cannot pass for
  // a new output line, and the sorted header names reveal any header that was added.
  const char* script =
      "import email, email.policy, sys\n"
      "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
      "print('to=' + str(m['To']))\n"
      "print('subject=' + repr(str(m['Subject'])))\n"
      "print('headers=' + ','.join(sorted(m.keys())))\n"
      "b = m.get_body(('html', 'plain'))\n"
      "print('body=' + b.get_content_type() + ' ' + repr(b.get_content()))\n"
      "for a in m.iter_attachments():\n"
      "    print('attachment=' + a.get_filename() + ' ' + a.get_content_type() + ' ' + a.get_content().hex())\n";
  std::string scriptPath = ns::Device::current().directory() + "/read-mail.py";
  ns::FileManager::defaultManager().createFile(scriptPath, ns::Data(script, script + std::strlen(script)));
  int status = 0;
  // Both paths stand in single quotes for the shell, so neither may contain one. Error output is
  // merged in, so that a python traceback appears in the failure message.
  std::string out = ns::testing::runCommand("python3 '" + scriptPath + "' '" + path + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  return out;
}

class MailComposeTest : public testing::InterfaceTest {
 protected:
  MailComposeTest() {
    // The sent messages belong to the class and outlive a composer, so they are cleared before and
    // after each test. The expected file names rely on this, as counting must start at 1.
    MailComposeViewController::resetSentMessages();
    // The composer is presented from this controller, so it has to be on screen before compose()
    // is called.
    show(std::make_shared<ViewController>());
  }
  ~MailComposeTest() override { MailComposeViewController::resetSentMessages(); }

  // Returns the composer already on screen with its delegate set; the caller fills in the fields
  // afterwards.
  std::shared_ptr<MailComposeViewController> compose(std::shared_ptr<Outcome> outcome) {
    auto composer = std::make_shared<MailComposeViewController>();
    composer->setMailComposeDelegate(outcome);
    window_->rootViewController()->presentViewController(composer, false);
    return composer;
  }
};

TEST_F(MailComposeTest, SentMailIsAFileAMailReaderReadsBack) {
  auto outcome = std::make_shared<Outcome>();
  auto composer = compose(outcome);
  composer->setToRecipients({"support@quillbox.example"});
  // The line break followed by "Bcc:" would start a new header if it were written out raw. It has
  // to come back as part of the subject, and Bcc must be missing from the header names.
  composer->setSubject("Grüße\r\nBcc: everyone@example.org");
  composer->setMessageBody("<p>Hello, Zoë</p>", true);
  // The bytes 0 and 0xff are not text, and the file name contains quotes, so both need encoding to
  // survive. The data reads back as 0001ff.
  composer->addAttachmentData(ns::Data{0, 1, 0xff}, "application/zip", "my \"notes\".quillbox");
  ASSERT_TRUE(Input::pressBarButton("Send"));
  ASSERT_EQ(outcome->result, MailComposeResult::Sent);

  std::string path = MailComposeViewController::sentMailDirectory() + "/1.eml";
  ASSERT_TRUE(ns::FileManager::defaultManager().fileExists(path));
  std::string read = readBack(path);
  for (const char* line :
       {"to=support@quillbox.example\n", "subject='Grüße\\r\\nBcc: everyone@example.org'\n",
        "headers=Content-Type,Date,MIME-Version,Subject,To\n", "body=text/html '<p>Hello, Zoë</p>'\n",
        "attachment=my \"notes\".quillbox application/zip 0001ff\n"})
    EXPECT_NE(read.find(line), std::string::npos) << line << "\n" << read;
  EXPECT_EQ(MailComposeViewController::sentMessages().size(), 1u);

  // The next mail takes the next name; a plain one has no parts.
  composer->dismissViewController(false);
  // Presented from the same root controller, which is why the first composer is dismissed before
  // it.
  auto second = compose(std::make_shared<Outcome>());
  second->setToRecipients({"me@quillbox.example"});
  second->setMessageBody("Plain", false);
  ASSERT_TRUE(Input::pressBarButton("Send"));
  EXPECT_NE(readBack(MailComposeViewController::sentMailDirectory() + "/2.eml").find("body=text/plain 'Plain'"),
            std::string::npos);
}

TEST_F(MailComposeTest, AMailThatCannotBeWrittenFails) {
  // A file where the folder belongs.
  std::string folder = MailComposeViewController::sentMailDirectory();
  // Makes the parent first, so that the file standing in the folder's way can be created.
  ns::FileManager::defaultManager().createDirectory(ns::Device::current().directory() + "/Mail", true);
  ns::FileManager::defaultManager().createFile(folder, ns::Data{1});
  auto outcome = std::make_shared<Outcome>();
  auto composer = compose(outcome);
  composer->setToRecipients({"me@quillbox.example"});
  composer->setSubject("Lost?");
  ASSERT_TRUE(Input::pressBarButton("Send"));
  EXPECT_EQ(outcome->result, MailComposeResult::Failed);
  EXPECT_TRUE(outcome->failed);
  // A mail that failed must not be listed as sent.
  EXPECT_TRUE(MailComposeViewController::sentMessages().empty());
}

// Send with nobody to send to sends nothing and asks for an address; the
// address typed into "To:" then gets the mail.
TEST_F(MailComposeTest, SendWithoutARecipientAsksForOneAndSendsNothingUntilGiven) {
  auto outcome = std::make_shared<Outcome>();
  auto composer = compose(outcome);
  composer->setSubject("Backup");
  // Two ways of having no recipient: an untouched field, and one holding only spaces and
  // separators, which must not count as an address.
  for (const char* typed : {"", " , ; "}) {
    SCOPED_TRACE(std::string("typed \"") + typed + "\"");
    if (*typed) {
      ASSERT_TRUE(Input::tap("To:")) << Input::lastFailure();
      ASSERT_TRUE(HardwareKeyboard::type(typed));
    }
    ASSERT_TRUE(Input::pressBarButton("Send"));
    // The result is still empty, so the delegate has not been told anything.
    EXPECT_FALSE(outcome->result) << "nothing sent, nothing cancelled";
    EXPECT_NE(Input::find(MailComposeViewController::kNoRecipientTitle), nullptr);
    ASSERT_TRUE(Input::tap("OK")) << Input::lastFailure();
    EXPECT_EQ(Input::find(MailComposeViewController::kNoRecipientTitle), nullptr);
    // Tapping "OK" closes the alert alone; the composer is still presented by the root controller.
    EXPECT_EQ(composer->presentingViewController(), window_->rootViewController().get()) << "the composer stays";
  }
  EXPECT_TRUE(MailComposeViewController::sentMessages().empty());
  EXPECT_FALSE(ns::FileManager::defaultManager().fileExists(MailComposeViewController::sentMailDirectory() + "/1.eml"));

  // The field has the keys after the alert: what is typed is the address.
  ASSERT_TRUE(HardwareKeyboard::type("me@quillbox.example"));
  ASSERT_TRUE(Input::pressBarButton("Send"));
  ASSERT_EQ(outcome->result, MailComposeResult::Sent);
  auto sent = MailComposeViewController::sentMessages();
  ASSERT_EQ(sent.size(), 1u);
  // Exactly one recipient, although the test never clears the separators it typed before the
  // address: the empty pieces between them do not become recipients.
  EXPECT_EQ(sent[0].toRecipients, std::vector<std::string>{"me@quillbox.example"});
}

TEST_F(MailComposeTest, WhatTheDeviceCanSendIsItsFact) {
  EXPECT_TRUE(MailComposeViewController::canSendMail());
  EXPECT_TRUE(MessageComposeViewController::canSendText());
  // A copy of the facts; changes to it count only once setFacts() hands it back to the device.
  auto facts = ns::Device::current().facts();
  facts.canSendMail = false;
  facts.canSendText = false;
  ns::Device::current().setFacts(facts);
  // The same calls returned true above, so the answer follows the device's current facts and is
  // not remembered from the first call.
  EXPECT_FALSE(MailComposeViewController::canSendMail());
  EXPECT_FALSE(MessageComposeViewController::canSendText());
}

}  // namespace
}  // namespace ui
