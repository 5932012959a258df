// Testing Library's waits (`waitFor`, `findBy…`) give up after 1 s by
// default; beside the end-to-end files on two busy cores a view can take
// longer than that to settle. They still end as soon as what they wait for
// is there.
import { configure } from '@testing-library/dom';

configure({ asyncUtilTimeout: 5000 });
