// A scripted prompter for the managers' tests: records every box and answers
// questions and inputs from queues (No and Cancel once a queue is empty).
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "managers/lib/prompter.h"

struct ZmShownBox {
    std::string kind; // "message", "question" or "input"
    std::string title;
    std::string text;
    ZmBoxIcon icon = ZmBoxIcon::None;
};

class ZmScriptedPrompter : public ZmPrompter
{
public:
    std::vector<ZmShownBox> shown;
    std::deque<bool> answers;        // questions: true is Yes
    std::deque<const char *> inputs; // inputs: nullptr is Cancel

    void message(const std::string &title, const std::string &text, ZmBoxIcon icon) override
    {
        shown.push_back({"message", title, text, icon});
    }
    bool question(const std::string &title, const std::string &text, ZmBoxIcon icon) override
    {
        shown.push_back({"question", title, text, icon});
        bool yes = !answers.empty() && answers.front();
        if (!answers.empty())
            answers.pop_front();
        return yes;
    }
    bool input(const std::string &caption, const std::string &prompt, std::string *value) override
    {
        shown.push_back({"input", caption, prompt, ZmBoxIcon::None});
        const char *typed = inputs.empty() ? nullptr : inputs.front();
        if (!inputs.empty())
            inputs.pop_front();
        if (!typed)
            return false;
        *value = typed;
        return true;
    }
    // The titles of the boxes shown, in order.
    std::vector<std::string> titles() const
    {
        std::vector<std::string> t;
        for (const ZmShownBox &b : shown)
            t.push_back(b.title);
        return t;
    }
};
