// Test helper of the command handlers: command records whose texts live as
// long as the runner, a handler run on one, and the result it would send.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "common/memory.h"
#include "robot/cmdlist.h"

// One "<NV>" element of a parameter block.
inline std::string zmTestNv(const std::string &name, const std::string &value)
{
    return "<NV><N>" + name + "</N><V>" + value + "</V></NV>";
}

class ZmCmdRunner
{
public:
    zmCmd *make(const char *op, const std::string &params, int worker = 0, zmDebugRec **log = nullptr)
    {
        texts_.push_back(op);
        char *opCode = texts_.back().data();
        texts_.push_back(params);
        cmds_.push_back(std::make_unique<zmCmd>());
        zmCmd *c = cmds_.back().get();
        c->opCode = opCode;
        c->parameters = texts_.back().data();
        c->workerNumber = worker;
        c->log = log;
        std::string("SUCCESS").copy(c->status, 7);
        return c;
    }
    // The dynamic result when it is not empty, else the static one; the
    // dynamic result is freed.
    static std::string result(zmCmd *c)
    {
        std::string r = c->dynamicResult && *c->dynamicResult ? c->dynamicResult : c->result;
        zmFreeAndNull(&c->dynamicResult);
        return r;
    }
    std::string run(void (*handler)(zmCmd *), const char *op, const std::string &params, int worker = 0,
                    zmDebugRec **log = nullptr)
    {
        zmCmd *c = make(op, params, worker, log);
        handler(c);
        return result(c);
    }

private:
    std::deque<std::string> texts_;
    std::vector<std::unique_ptr<zmCmd>> cmds_;
};
