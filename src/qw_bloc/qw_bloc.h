#pragma once
// The base package of the state framework.
