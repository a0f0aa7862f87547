// Records of the project workflow as the platform server answers them.

export interface WorkflowStageRef {
  id?: string;
  name?: string;
  actor_role?: string;
}

export interface WorkflowLogEntry {
  action?: string;
  message?: string;
  actor_name?: string;
  created_at?: string;
}

/** Who plays a stage and why, as the server decided it. */
export interface StageCastingRecord {
  stage_id: string;
  members?: { id: string; name?: string; role_icon?: string; role_name?: string }[];
  reason?: string;
}

export interface WorkflowStatusRecord {
  status?: string;
  /** Where the current stage stands; "waiting_gate" when a person decides. */
  step?: string;
  casting?: StageCastingRecord[];
  template_name?: string;
  current_stage?: WorkflowStageRef;
  next_stage?: WorkflowStageRef | null;
  completed_stages?: string[];
  stage?: string;
  logs?: WorkflowLogEntry[];
  [key: string]: unknown;
}

export interface WorkflowTemplateStage {
  id: string;
  name: string;
  actor_role?: string;
  description?: string;
  deliverables?: string[];
}

export interface WorkflowTemplateRecord {
  name: string;
  stages: WorkflowTemplateStage[];
}

export interface InterruptedStageRecord {
  stage_id: string;
  stage_name?: string;
  actor_role?: string;
  status?: string;
  time_since_last?: string;
  blocked_reason?: string;
}

export interface KanbanTask {
  name?: string;
  progress?: number;
}

export interface KanbanRecord {
  pending?: KanbanTask[];
  in_progress?: KanbanTask[];
  completed?: KanbanTask[];
  blocked?: KanbanTask[];
}

export type StageState = 'completed' | 'in_progress' | 'pending';

export interface BoardStage {
  id: string;
  name: string;
  actor_role: string;
  description: string;
  deliverables: string[];
  status: StageState;
  progress: number;
}

export interface DeliverableValidation {
  passed?: boolean;
  warnings?: string[];
  errors?: string[];
}

export interface DeliverableRecord {
  id: string;
  type?: string;
  format?: string;
  title?: string;
  code?: string;
  word_count?: number;
  content_preview?: string;
  validation?: DeliverableValidation | null;
  content?: string;
  produced_by?: string;
}

export interface StageDeliverables {
  stage_id: string;
  /** The stage's name in the group's template. */
  stage_name?: string;
  deliverables: DeliverableRecord[];
}

/** Answer of the action endpoints; read as JSON whatever the status. */
export interface ActionAnswer {
  success?: boolean;
  message?: string;
  error?: string;
}
