/*
 * Ties each problem to its title and message, each held in four languages.
 */
#pragma once

#include "wire/connection_problem.h"
#include "wire/language.h"

namespace wendrel::wire {

struct ProblemTexts {
    ConnectionProblem problem;
    Translations title;
    Translations message;
};

const ProblemTexts& textsOf(ConnectionProblem problem);

}  // namespace wendrel::wire
