// Plans in written order, and the optimiser's entry.

#include "exec/plan/plan_step.h"

#include "record/select/select.h"

namespace kestrune {

std::vector<plan_step*> plan_steps(const query_block& block) {
  std::vector<plan_step*> steps;
  for (plan_step* step = block.join_plan.get(); step; step = step->next.get()) steps.push_back(step);
  return steps;
}

plan_step* plan_step_of(const query_block& block, const table_ref* table) {
  for (plan_step* step = block.join_plan.get(); step; step = step->next.get())
    if (step->table == table) return step;
  return nullptr;
}

namespace {

char written_order_letter(const table_ref& table) {
  if (table.inquire) return access::inquire;
  if (!table.explicit_ids.empty()) return access::explicit_ids;
  if (table.input_list != nullptr) return access::select_list;
  return access::file_scan;
}

}  // namespace

void plan_in_written_order(query_block& block) {
  // An outer join's inner sides keep their marks across a re-plan.
  std::vector<const table_ref*> inner;
  for (plan_step* step : plan_steps(block))
    if (step->outer_inner) inner.push_back(step->table);
  std::shared_ptr<plan_step> head;
  plan_step* last = nullptr;
  for (const std::unique_ptr<table_ref>& table : block.tables) {
    auto step = std::make_shared<plan_step>();
    step->table = table.get();
    step->letter = written_order_letter(*table);
    table->access_method = step->letter;
    step->outer_inner = table->outer_join;
    for (const table_ref* t : inner) step->outer_inner = step->outer_inner || t == table.get();
    if (last)
      last->next = step;
    else
      head = step;
    last = step.get();
  }
  block.join_plan = std::move(head);
}

}  // namespace kestrune
