// The Extensions view: the entries of state/exts.sta and the run request.
#include <QListWidget>

#include "managers/agentmanager/extensions.h"
#include "managers/agentmanager/mainform_fixture.h"

namespace
{

TEST(ZmExtEntriesTest, NonEmptyLinesOfEitherLineEnd)
{
    using Lines = std::vector<std::string>;
    const std::pair<const char *, Lines> cases[] = {
        {"", {}},
        {"\r\n\r\n", {}},
        {"cpu\t1.0\r\n\r\nweb\t2\r\n", {"cpu\t1.0", "web\t2"}},
        {"cpu\t1.0\nweb\t2", {"cpu\t1.0", "web\t2"}},
        {"solo\n", {"solo"}},
    };
    for (const auto &[text, lines] : cases)
        EXPECT_EQ(zmExtEntries(text), lines) << text;
    EXPECT_EQ(zmExtName("cpu\t1.0\tx"), "cpu");
    EXPECT_EQ(zmExtName("solo"), "solo");
}

using ZmExtensionsViewTest = ZmMainFormTest;

TEST_F(ZmExtensionsViewTest, TheListAndTheRunRequest)
{
    zmTestWriteFile(home.sub("state/exts.sta"), "cpu\t1.0\r\n\r\nsolo\r\n../escape\t3\r\n");
    standardStart();
    form->showView("Extensions");
    ASSERT_EQ(form->extList->count(), 3);
    EXPECT_EQ(zmFromQt(form->extList->item(0)->text()), "cpu\t1.0");
    EXPECT_TRUE(form->extRunButton->isEnabled());
    for (int i = 0; i < 2; ++i)
        click(form->extRunButton);
    EXPECT_EQ(zmTestReadFile(home.sub("override/cpu.txt")), "\r\n");
    form->extList->setCurrentRow(1);
    click(form->extRunButton);
    EXPECT_EQ(zmTestReadFile(home.sub("override/solo.txt")), "\r\n");
    EXPECT_TRUE(prompter.shown.empty());
    form->extList->setCurrentRow(2);
    click(form->extRunButton);
    EXPECT_FALSE(std::filesystem::exists(home.sub("escape.txt")));
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].title, "Override Failed");
    EXPECT_EQ(prompter.shown[0].text.find("The override file '../escape' could not be written."), 0u);

    std::filesystem::remove(home.sub("state/exts.sta"));
    action("MFRefresh")->trigger();
    EXPECT_EQ(form->extList->count(), 0);
    EXPECT_FALSE(form->extRunButton->isEnabled());
    EXPECT_EQ(textOf(form->extRunButton), "Run Extension Now");
}

} // namespace
