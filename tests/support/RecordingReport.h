// A report that keeps what the library tells it, for tests of the stages a call reports.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "lib/core/Report.h"

namespace QuorTest
{
    class RecordingReport : public Quor::Report
    {
    public:
        struct Stage
        {
            std::string label;
            double seconds = 0;
            Quor::StageLevel level = Quor::StageLevel::Detail;
        };

        std::vector<Stage> stages;
        std::vector<std::string> meters; // labels of the progress meters asked for, in order

        void stage(std::string_view label, double seconds, Quor::StageLevel level) override
        {
            stages.push_back({std::string(label), seconds, level});
        }
        std::unique_ptr<Quor::ProgressMeter> progress(std::string label, std::uint64_t total) override
        {
            meters.push_back(label);
            return Report::progress(std::move(label), total);
        }

        // The labels of the stages, in order.
        std::vector<std::string> labels() const
        {
            std::vector<std::string> out;
            for (const Stage& s : stages) out.push_back(s.label);
            return out;
        }
    };
} // namespace QuorTest
